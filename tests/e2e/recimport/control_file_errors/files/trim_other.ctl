id:0:2:X
