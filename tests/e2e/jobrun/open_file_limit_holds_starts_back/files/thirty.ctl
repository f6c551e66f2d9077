(job j (step s (partition 40) (max-processes 30) (stderr t_%s.txt) (exec true)))
