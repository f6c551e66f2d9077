# Aliases in either order; the second entry's own tag comes before -t's.
((INPUT (qelta in (map-fields ((output id) (input key)))))
 (Join (qelta j1 (key-fields (id1)) (copy-fields (seg))
              (map-fields ((join id1) (input key)) ((join seg) (output seg)))
              (outer-join (status-field s1)))
       (qelta j2 (Key-Fields (code)) (copy-fields (score)) (tags (%d day1))
              (map-fields ((input key) (join code)))
              (outer-join (status-field x) (status-field s2))))
 (output (qelta out (open-mode TRUNCATE) (buffer-count 2))))
