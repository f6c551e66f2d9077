((order-by (id))
 (sort (qelta in (blocks-per-buffer 4 8)))
 (output (qelta out)))
