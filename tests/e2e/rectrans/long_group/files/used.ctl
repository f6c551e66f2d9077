name:E:(g+)-:\1:
