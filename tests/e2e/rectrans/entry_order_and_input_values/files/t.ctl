city:E:o:0:
city:E:r:R:
name:R:ann:ANN:
name:E:n:N:
id:S:1:one:code
city:R:rome:ROME:code
