(job dbg (step one (partition 2) (stdout "out.%n") (exec true)))
