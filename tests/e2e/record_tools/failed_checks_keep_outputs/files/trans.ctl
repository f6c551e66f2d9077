note:S:a:A:
