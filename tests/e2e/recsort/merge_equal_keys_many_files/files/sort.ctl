# a region and an amount descending, with many equal pairs among the
# loaded records and five merge entries (one file twice, one empty)
((order-by (region) (amount descending numeric))
 (sort (qelta in))
 (merge (qelta m2) (qelta m1) (qelta m4) (qelta m3) (qelta m1))
 (output (qelta out)))
