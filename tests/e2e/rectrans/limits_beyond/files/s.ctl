name:S:x:y:
