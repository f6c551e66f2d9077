# Partition 0 makes partition 1's stdout name a link to its own stderr.
(job j
  (step s (partition 2) (max-processes 1) (stdout out_%s.txt) (stderr err_%s.txt)
    (exec sh -c "echo %s; [ %n = 1 ] || ln -s err_0.txt out_1.txt")))
