((order-by (nosuch)) (sort (qelta in)) (output (qelta out (open-mode append))))
