# Split by region into eight hash partitions, sort each by name four at a
# time, merge the sorted partitions. Each process passes through gate.sh.
(job nightly
  (step split (exec sh gate.sh split recpart -i in -o part -f region -p %p -h 8))
  (step sort
    (partition 8) (max-processes 4)
    (exec sh gate.sh "sort %s" recsort -i part -o sorted -k name -t "%p=%s"))
  (step merge (exec sh gate.sh merge recsort -c merge.ctl)))
