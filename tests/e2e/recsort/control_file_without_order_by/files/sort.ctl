((sort (qelta in)) (output (qelta out)))
