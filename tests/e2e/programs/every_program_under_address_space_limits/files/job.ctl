(job toolkit
  (step split (exec recpart -i in -o part -f city -p %p -h 2))
  (step sort (partition 2)
    (exec recsort -i part -o sorted -k name -t "%p=%s")))
