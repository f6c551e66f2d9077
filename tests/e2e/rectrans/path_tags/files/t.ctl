city:S:o:0:
