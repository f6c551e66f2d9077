id:0:1:L
name:2:4:R
