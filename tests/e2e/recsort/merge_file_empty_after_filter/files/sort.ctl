((order-by (id descending numeric))
 (sort (qelta in))
 (merge (qelta old (where (= $region north))))
 (output (qelta out)))
