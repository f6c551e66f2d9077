((input (qelta in (map-fields ((input id) (output id) (extra)))))
 (join (qelta jn (key-fields (id))))
 (output (qelta out)))
