# Two steps named load: on restart the second would take the first one's
# end record for its own.
(job nightly
  (step load (exec sh -c "echo loaded > loaded.txt"))
  (step load (exec sh -c "test -f flag")))
