# nothing to run
(job empty)
