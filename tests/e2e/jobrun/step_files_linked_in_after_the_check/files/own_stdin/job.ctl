# Partition 0 makes partition 1's stdout name a link to partition 1's stdin.
(job j
  (step s (partition 2) (max-processes 1) (stdin in_%s.txt) (stdout out_%s.txt)
    (exec sh -c "[ %n = 1 ] || ln -s in_1.txt out_1.txt; cat")))
