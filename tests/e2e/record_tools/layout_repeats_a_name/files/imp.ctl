id:0:1:
region:1:1:
