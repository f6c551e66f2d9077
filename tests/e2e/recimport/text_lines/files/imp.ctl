code:0:4:R
desc:4:10:R
qty:14:5:L
