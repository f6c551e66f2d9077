name:S:a:b:
name:S:a:b:note
