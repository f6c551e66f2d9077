((input (qelta in (tags (%a 1)) (map-fields ((input name) (output name)))))
 (join (qelta jn (key-fields (id)) (copy-fields (seg)) (unique-join first-record)
              (blocks-per-buffer 3) (buffer-count 2) (ipc-key 1234) (tags (%j x))))
 (output (qelta out (open-mode truncate) (where (= $id a)))))
