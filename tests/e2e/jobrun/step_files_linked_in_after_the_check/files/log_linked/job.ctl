# Partition a makes partition b's stdout name a symbolic link to the
# recovery log, which keeps its own name.
(job j
  (step s (partition parts.txt) (max-processes 1) (stdout out_%s.txt)
    (exec sh -c "[ %s = b ] || ln -s j.log out_b.txt")))
