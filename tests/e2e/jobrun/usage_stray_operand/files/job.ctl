(job stray (step touch (exec touch ran)))
