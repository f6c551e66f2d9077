# The step runs until the file "release" appears.
(job shared
  (step wait
    (exec sh -c "
      echo running >> marks
      n=0
      while [ ! -f release ]; do
        n=$((n + 1)); [ $n -gt 3000 ] && exit 9
        sleep 0.01
      done")))
