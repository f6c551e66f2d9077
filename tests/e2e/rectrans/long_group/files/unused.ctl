name:E:(g+)(-x):<\2>:
