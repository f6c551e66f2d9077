((order-by (id)) (sort (QELTA in)) (output (qelta out)))
