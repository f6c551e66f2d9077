((sort (qelta a) (qelta b) (algorithm insertion-sort))
 (order-by (key)) (output (qelta out)))
