id:S:a:b:
