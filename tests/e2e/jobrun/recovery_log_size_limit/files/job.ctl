(job j (step work (partition 40) (max-processes 4) (exec sh -c "echo %s >> runs")))
