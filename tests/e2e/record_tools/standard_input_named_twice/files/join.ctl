((input (qelta sin)) (join (qelta jn (key-fields (id)))) (output (qelta out)))
