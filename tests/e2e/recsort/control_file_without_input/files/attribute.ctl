((order-by (id)) (sort (qelta in (wher (= $id 1)))) (output (qelta out)))
