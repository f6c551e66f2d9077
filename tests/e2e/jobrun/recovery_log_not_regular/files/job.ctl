(job j (step a (exec touch ran)))
