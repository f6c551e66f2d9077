0 b
