(job j (step s (partition 2) (max-processes 2) (exec sh -c "[ %n = 0 ] || sleep 1")))
