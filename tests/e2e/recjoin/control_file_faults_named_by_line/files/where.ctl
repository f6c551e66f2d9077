((input (qelta in (where (= $id 1) (= $id 2))))
 (join (qelta jn (key-fields (id))))
 (output (qelta out)))
