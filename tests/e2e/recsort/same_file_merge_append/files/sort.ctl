((order-by (id)) (sort (qelta in)) (merge (qelta old)) (output (qelta oldout (open-mode append))))
