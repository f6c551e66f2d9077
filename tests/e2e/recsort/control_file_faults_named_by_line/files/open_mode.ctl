((order-by (id))
 (sort (qelta in))
 (output (qelta out (open-mode append truncate))))
