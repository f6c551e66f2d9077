name:E:^(an|b)+(n|o)*$:X:
