((input (qelta in)) (join (qelta jn (key-fields (id))) (qelta j2 (key-fields (id)))) (output (qelta tagged)))
