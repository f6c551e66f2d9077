(job nightly
 (step first (exec touch ran
   )))
