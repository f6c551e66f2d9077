(job j (step s (partition 2) (stderr e_%s.txt) (exec touch ran)))
