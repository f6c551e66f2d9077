(job other (step start (exec ./no-such-program)))
