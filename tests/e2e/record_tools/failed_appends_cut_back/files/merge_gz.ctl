((order-by (id)) (sort (qelta in)) (merge (qelta bad)) (output (qelta gz (open-mode append))))
