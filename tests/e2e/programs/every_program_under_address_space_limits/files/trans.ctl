city:E:\<o:O:
