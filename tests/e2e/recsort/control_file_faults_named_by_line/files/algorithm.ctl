((order-by (id))
 (sort (qelta in) (algorithm heap-sort quick-sort))
 (output (qelta out)))
