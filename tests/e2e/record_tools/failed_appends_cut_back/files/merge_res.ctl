((order-by (id)) (sort (qelta in)) (merge (qelta bad)) (output (qelta res (open-mode append))))
