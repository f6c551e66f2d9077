# Partition 2 fails until the file "fixed" exists.
(job nightly
  (step work
    (partition 4)
    (exec sh -c "echo $1 >> runs; [ $1 != 2 ] || [ -f fixed ]" sh %n))
  (step after
    (exec sh -c "echo after >> runs")))
