# The step lists the descriptors it inherited, then runs until the file
# "release" appears.
(job shared
  (step wait
    (exec sh -c "
      sh fds.sh > step.fds
      echo running >> marks
      n=0
      while [ ! -f release ]; do
        n=$((n + 1)); [ $n -gt 6000 ] && exit 9
        sleep 0.01
      done")))
