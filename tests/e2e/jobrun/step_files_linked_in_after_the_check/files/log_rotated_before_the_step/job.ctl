# Step a rotates the recovery log and makes step b's stdout name a link
# to it, under its new name, before step b starts.
(job j
  (step a (exec sh -c "mv j.log j.log.1; ln -s j.log.1 out.txt"))
  (step b (stdout out.txt) (exec echo b)))
