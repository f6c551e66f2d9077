id:0:10:
name:0:11:
