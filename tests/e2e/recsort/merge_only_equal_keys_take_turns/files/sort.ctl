((order-by (key))
 (merge (qelta m3) (qelta m1) (qelta m2))
 (output (qelta out)))
