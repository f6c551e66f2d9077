name:S:name:NAME:
