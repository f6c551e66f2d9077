# one parenthesis too many after the first step: the second is outside
(job nightly
  (step first (exec touch ran)))
  (step second (exec touch ran)))
