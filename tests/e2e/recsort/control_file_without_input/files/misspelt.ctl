((order-by (id)) (sort (file in)) (merge (Qelta in)) (output (qelta out)))
