(job nightly
  (setenv (DATA_DIR ${JOBRUN_TEST_UNDEFINED}/data))
  (step first (exec touch ran)))
