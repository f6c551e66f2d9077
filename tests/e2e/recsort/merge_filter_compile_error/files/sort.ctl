((order-by (id)) (merge (qelta in (where (= $nosuch 1)))) (output (qelta out)))
