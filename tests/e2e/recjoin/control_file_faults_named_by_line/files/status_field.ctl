((input (qelta in))
 (join (qelta jn (key-fields (id)) (outer-join (status-field s t))))
 (output (qelta out)))
