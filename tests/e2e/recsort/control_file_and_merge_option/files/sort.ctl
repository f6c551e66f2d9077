((order-by (id)) (merge (qelta in)) (output (qelta out)))
