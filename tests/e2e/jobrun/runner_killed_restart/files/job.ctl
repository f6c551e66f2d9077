# Partition 1 blocks until the file "release" appears.
(job killed
  (step work
    (partition 3)
    (exec sh -c "
      echo start $1 >> runs
      if [ $1 = 1 ]; then
        n=0
        while [ ! -f release ]; do
          n=$((n + 1)); [ $n -gt 6000 ] && exit 9
          sleep 0.01
        done
      fi
      echo end $1 >> runs" sh %n)))
