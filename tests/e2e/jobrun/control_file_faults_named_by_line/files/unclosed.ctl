(job nightly
 (step first (exec touch ran))
 (step second (exec true)
