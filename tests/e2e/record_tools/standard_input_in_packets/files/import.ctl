id:0:6:
name:7:40:R
