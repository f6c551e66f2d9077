name:E:a{1:b:
