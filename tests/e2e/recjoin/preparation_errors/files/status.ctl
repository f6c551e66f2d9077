((input (qelta in))
 (join (qelta jn (key-fields (id)) (copy-fields (seg)))
       (qelta jn (key-fields (id)) (outer-join (status-field SEG))))
 (output (qelta out)))
