name:S:a:b:
