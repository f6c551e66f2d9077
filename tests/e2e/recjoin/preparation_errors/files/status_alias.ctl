((input (qelta in (map-fields ((input id) (output st)))))
 (join (qelta jn (key-fields (id)) (outer-join (status-field st))))
 (output (qelta out)))
