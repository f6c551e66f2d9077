name:E:o(x*):X:
