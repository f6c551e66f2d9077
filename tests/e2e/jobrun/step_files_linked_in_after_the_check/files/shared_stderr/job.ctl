# Partition 0 makes partition 1's stderr name a link to its own stderr:
# a stderr file shared by partitions is appended to, which is allowed.
(job j
  (step s (partition 2) (max-processes 1) (stdout out_%s.txt) (stderr err_%s.txt)
    (exec sh -c "echo %s; [ %n = 1 ] || ln -s err_0.txt err_1.txt")))
