# nightly
(job nightly
 (step first (exec touch ran))
 (step second
  (exce true)))
