((order-by (id)) (sort (qelta sin)) (output (qelta out)))
