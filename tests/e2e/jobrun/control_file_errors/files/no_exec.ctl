(job nightly
  (step first (exec touch ran))
  (step second (max-processes 2) (exec)))
