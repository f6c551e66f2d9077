id:0:5:
name:5:3:
