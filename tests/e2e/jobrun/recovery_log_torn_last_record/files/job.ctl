(job j (step work (partition 3) (exec sh -c "echo %s >> runs")))
