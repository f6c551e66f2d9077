# Two steps: one process per partition, then one process without any.
(job nightly
  (setenv (OUT part))
  (step split
    (partition 3)
    (stdout "${OUT}.%n.txt") (stderr split.err)
    (setenv (PART p%s))
    (exec sh -c "echo $1 $2 $PART" sh %n %s))
  (step join
    (stdout all.txt)
    (exec sh -c "cat part.0.txt part.1.txt part.2.txt; echo $0" "%n%s")))
