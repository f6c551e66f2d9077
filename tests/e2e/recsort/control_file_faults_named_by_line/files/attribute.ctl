# nightly sort
((order-by (id))
 (sort (qelta in
        (wehre (= $id 1))))
 (output (qelta out)))
