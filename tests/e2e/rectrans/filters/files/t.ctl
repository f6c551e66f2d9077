city:E:o:0:
