# The toolkit's own programs as steps: partition by region into three hash
# partitions, sort each partition by name two at a time, then report the
# recovery log so far.
(job toolkit
  (step split (exec recpart -i in -o part -f region -p %p -h 3))
  (step sort
    (partition 3) (max-processes 2)
    (exec recsort -i part -o sorted -k name -t "%p=%s"))
  (step report (stdout report.csv) (exec joblog run.log)))
