(job j (step s (partition 40) (max-processes 40) (stderr e_%s.txt) (exec true)))
