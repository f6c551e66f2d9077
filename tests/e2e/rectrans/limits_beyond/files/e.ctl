name:E:^v:rr:city
