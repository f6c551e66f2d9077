((input (qelta in)
        (qelta jn))
 (join (qelta jn (key-fields (id))))
 (output (qelta out)))
