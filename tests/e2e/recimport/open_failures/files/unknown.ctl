zip:0:2:
ID:0:2:
street:2:2:
