region:E:south:S:
