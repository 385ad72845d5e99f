; Matrix.Ctl: the route file, one section per mail schedule. The systemd timer
; zarn@A.timer runs zarn -sA, zarn@B.timer runs zarn -sB.

sched A                 ; the night schedule: everything goes out
send all                ; release what the day schedule held back
arccm 5020/200          ; ARCmail for our hub 2:5020/200, sent as crash mail
hostroute               ; normal mail for other nets goes through their hosts
poll 5020/200           ; and the hub is called

sched B                 ; the day schedule: hold everything back
leave all
poll 5020/200           ; but call the hub for its crash mail
