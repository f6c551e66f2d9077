# Partition texts come from the file, in file order (not sorted).
(job files
  (step each
    (partition parts.txt)
    (stdout "out.%s")
    (exec sh -c "echo $1 $2 >> order; echo $2" sh %n %s)))
