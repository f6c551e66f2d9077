(job files
  (step each
    (partition parts.txt)
    (stdout "out.%s")
    (exec sh -c "echo $1 $2" sh %n %s)))
