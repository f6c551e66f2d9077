((order-by (id))
 (sort (qelta in (tag (%d a b))))
 (output (qelta out)))
