((order-by (id))
 (sort (qelta in (where (like $name "\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b\\bb"))))
 (output (qelta out)))
