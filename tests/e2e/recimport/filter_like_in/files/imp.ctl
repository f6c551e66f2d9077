code:0:6:L
city:6:6:R
