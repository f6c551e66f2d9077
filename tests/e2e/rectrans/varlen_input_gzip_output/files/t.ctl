city:E:(.)(.*):\2\1:
name:R:bob:BOB:code
