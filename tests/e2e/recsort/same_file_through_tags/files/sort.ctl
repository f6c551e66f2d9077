((order-by (id)) (sort (qelta old) (qelta in)) (output (qelta tagged)))
