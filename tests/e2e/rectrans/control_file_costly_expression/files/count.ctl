name:E:(a?){4000}:y:
