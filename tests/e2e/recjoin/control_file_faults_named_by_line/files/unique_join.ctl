((input (qelta in))
 (join (qelta jn (key-fields (id)) (unique-join first-record last-record)))
 (output (qelta out)))
