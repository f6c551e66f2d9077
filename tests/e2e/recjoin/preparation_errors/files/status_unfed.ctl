((input (qelta in))
 (join (qelta jn (key-fields (score)) (map-fields ((join score) (input id)))
                 (outer-join (status-field score))))
 (output (qelta out)))
