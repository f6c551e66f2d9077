((order-by (id)) (output (qelta out)))
