# Partition a rotates the recovery log and makes partition b's stdout
# name a link to it, under its new name.
(job j
  (step s (partition parts.txt) (max-processes 1) (stdout out_%s.txt)
    (exec sh -c "[ %s = b ] || { mv j.log j.log.1; ln -s j.log.1 out_b.txt; }")))
