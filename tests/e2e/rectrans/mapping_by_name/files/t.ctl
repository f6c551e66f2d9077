# applies to no record
name:R:nobody:none:
