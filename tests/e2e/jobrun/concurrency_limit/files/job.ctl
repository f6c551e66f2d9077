# Eight partitions, three at a time. Partition i ends only once the
# partitions up to i + 2 have started, which a runner keeping fewer than
# three running could never satisfy (the script then gives up with 9).
(job limits
  (step wait
    (partition 8) (max-processes 3)
    (exec sh -c "
      echo S$1 >> marks
      need=$(( $1 + 3 )); [ $need -gt 8 ] && need=8
      n=0
      while [ $(grep -c S marks) -lt $need ]; do
        n=$((n + 1)); [ $n -gt 2000 ] && exit 9
        sleep 0.01
      done
      echo E$1 >> marks" sh %n)))
