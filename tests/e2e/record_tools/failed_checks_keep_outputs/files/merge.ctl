((order-by (id)) (sort (qelta in)) (merge (qelta jn (where (= $nosuch 1)))) (output (qelta gz (open-mode append))))
