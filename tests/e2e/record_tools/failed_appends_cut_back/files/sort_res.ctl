((order-by (id)) (sort (qelta in)) (output (qelta res (open-mode append))))
