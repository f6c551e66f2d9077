# two keys, a filter, a merge file and gzip output
((order-by (region) (amount descending numeric))
 (sort (qelta daily (tag (%d day1)) (where (in $region (north south)))))
 (merge (qelta old))
 (output (qelta sorted (tag (%k gz)) (blocks-per-buffer 1))))
