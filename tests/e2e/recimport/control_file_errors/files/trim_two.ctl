id:0:2:LR
