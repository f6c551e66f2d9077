((order-by (id)) (merge (qelta in (where (< $name 1)))) (output (qelta out)))
