((order-by (id))
 (sort (qelta in))
 (merge (algorithm heap-sort) (qelta in))
 (output (qelta out)))
