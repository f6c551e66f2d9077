((order-by (id))
# the pattern below repeats past the count limit
 (sort (qelta in
   (where (like $id
     "a{300}"))))
 (output (qelta out)))
