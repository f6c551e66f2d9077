(job j
  (step s (partition 2) (max-processes 2) (stdout out.%n)
    (exec sh -c "if [ $1 = 0 ]; then exec head -c 4096 /dev/zero; else exec yes; fi" sh %n)))
