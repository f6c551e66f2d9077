((input (qelta in (tags (%d a b))))
 (join (qelta jn (key-fields (id))))
 (output (qelta out)))
