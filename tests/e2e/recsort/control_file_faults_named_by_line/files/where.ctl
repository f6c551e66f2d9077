((order-by (id))
 (sort (qelta in (where (= $id 1)
                         (= $id 2))))
 (output (qelta out)))
