name:S:a:b:
city:S:o:0
