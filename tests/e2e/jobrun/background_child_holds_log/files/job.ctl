# The step leaves a child running in the background until the file
# "release" appears, and ends at once.
(job daemon
  (step spawn
    (exec sh -c "
      (n=0
       while [ ! -f release ]; do
         n=$((n + 1)); [ $n -gt 6000 ] && exit 9
         sleep 0.01
       done
       echo child ended >> marks) &
      echo step ended >> marks")))
