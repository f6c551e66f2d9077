(job j (step work (partition 3) (successful-exit 4)
  (exec sh -c "echo %s >> runs")))
