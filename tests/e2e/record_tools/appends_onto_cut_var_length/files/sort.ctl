((order-by (id)) (sort (qelta in)) (output (qelta var (open-mode append))))
