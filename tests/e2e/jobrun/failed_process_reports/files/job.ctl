# Partition 0 ends well, 1 fails, 2 is killed, 3 exits 4, which this step
# counts as success: only 1 and 2 are reported.
(job nightly
  (step load (partition 4) (max-processes 4) (stderr "load_%n.err")
    (successful-exit 4)
    (exec sh -c "case %s in 1) exit 3;; 2) kill -9 $$;; 3) exit 4;; esac"))
  (step never (exec touch ran)))
