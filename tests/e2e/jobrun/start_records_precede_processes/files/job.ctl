(job j
  (step a (exec true))
  (step nap (partition 8) (max-processes 4) (stderr nap_%n.err) (exec sleep 1)))
