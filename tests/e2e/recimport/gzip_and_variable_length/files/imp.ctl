id:0:2:L
name:2:4:R
