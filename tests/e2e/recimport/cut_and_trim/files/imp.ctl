# field:start:length:trim
id:0:3:L
name:3:6:R

# overlaps id and name, untrimmed
city:2:4:
note:9:3:l
