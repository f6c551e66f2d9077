((input (qelta in))
 (join (qelta jn (key-fields (id))))
 (output (qelta out)))
