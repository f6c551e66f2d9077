# name:S:a:b:

