((order-by (id)) (sort (qelta in)))
