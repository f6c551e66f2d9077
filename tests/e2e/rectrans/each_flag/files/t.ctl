name:B:\(b\)o:<\1>:
city:e:([a-z])([a-z]+):\2\1:
note:S:y:why:code
id:R:3:three:
