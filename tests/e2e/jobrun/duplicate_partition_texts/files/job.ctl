# The partition file holds the text a twice: on restart the second a would
# take the first one's end record for its own.
(job nightly
  (step first (exec sh -c "echo first >> runs"))
  (step each
    (partition parts.txt)
    (exec sh -c "echo $1 >> runs; test $1 = 0" sh %n)))
