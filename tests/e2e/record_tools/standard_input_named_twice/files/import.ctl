id:0:1:
name:1:2:
