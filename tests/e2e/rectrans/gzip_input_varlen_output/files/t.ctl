name:S:n:NN:
