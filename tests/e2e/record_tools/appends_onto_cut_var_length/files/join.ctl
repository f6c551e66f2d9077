((input (qelta in)) (join (qelta in (key-fields (id)))) (output (qelta var (open-mode append))))
