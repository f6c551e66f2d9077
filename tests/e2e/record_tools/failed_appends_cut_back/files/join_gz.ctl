((input (qelta late)) (join (qelta jn (key-fields (id)) (outer-join))) (output (qelta gz (open-mode append))))
