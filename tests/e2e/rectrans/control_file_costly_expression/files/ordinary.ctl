name:E:^(an|b)+(n|o)*$:X:
city:E:\<o:O:
