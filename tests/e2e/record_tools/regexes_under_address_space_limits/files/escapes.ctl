city:E:\b\b\b\b\b\b\b\b\b\b\b\b\b\bo:O:
name:E:\b\b\b\b\b\b\b\b\b\b\b\b\b\b\ba:X:
id:E:\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b1:Y:
city:E:\b\b\b\b\b\b\b\b\b\b\b\b\b\br:R:
