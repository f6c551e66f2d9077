((order-by (id)) (sort (qelta in (where (> $name 1)))) (output (qelta out)))
