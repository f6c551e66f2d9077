name:R:bob:bob jr:
