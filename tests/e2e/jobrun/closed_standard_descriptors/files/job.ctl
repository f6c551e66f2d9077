(job closed
  (step write
    (stdout out.txt) (stderr err.txt)
    (exec sh -c "echo to stdout; echo to stderr >&2")))
