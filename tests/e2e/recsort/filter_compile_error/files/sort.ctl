((order-by (id)) (sort (qelta in (where (= $nosuch 1)))) (output (qelta out)))
