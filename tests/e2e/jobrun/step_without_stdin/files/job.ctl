(job nostdin
  (step read
    (stdout out.txt) (stderr err.txt)
    (exec sh -c "cat data.txt -; readlink /proc/self/fd/0")))
