(job nightly
  (step first (exec touch ran))
  (step "load|E|0" (exec true)))
