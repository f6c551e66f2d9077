name:S:a:A:
