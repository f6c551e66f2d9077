((input (qelta late)) (join (qelta jn (key-fields (id)) (outer-join))) (output (qelta res (open-mode append))))
