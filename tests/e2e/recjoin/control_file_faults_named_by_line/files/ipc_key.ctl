((input (qelta in))
 (join (qelta jn (key-fields (id)) (ipc-key 0x51 0x52)))
 (output (qelta out)))
