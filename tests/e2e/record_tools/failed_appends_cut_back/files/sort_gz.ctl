((order-by (id)) (sort (qelta in)) (output (qelta gz (open-mode append))))
