((order-by (id))
 (sort (qelta in) (wehre x))
 (output (qelta out)))
