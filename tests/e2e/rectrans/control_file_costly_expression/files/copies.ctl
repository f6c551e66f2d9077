name:E:((ab){32}){32}:y:
