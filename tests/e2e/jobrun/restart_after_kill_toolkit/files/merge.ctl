# Merges the eight sorted partitions into one file.
((order-by (name ascending))
 (sort (qelta sorted (tag (%p 0))))
 (merge (qelta sorted (tag (%p 1))) (qelta sorted (tag (%p 2)))
        (qelta sorted (tag (%p 3))) (qelta sorted (tag (%p 4)))
        (qelta sorted (tag (%p 5))) (qelta sorted (tag (%p 6)))
        (qelta sorted (tag (%p 7))))
 (output (qelta merged)))
