(job plain (step only (partition 2) (exec true)))
