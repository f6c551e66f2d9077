(job j (step s (partition 40) (max-processes 40) (stdout o_%s.txt) (stderr e_%s.txt)
  (exec sh -c "ulimit -Sn")))
