id:0:2:
name:2:3:R
