((order-by (id)) (sort (qelta in (tag (%d)))) (output (qelta out)))
