; Matrix.Ctl: the route file, one section per mail schedule (zarn -sA, zarn -sB).

sched A                 ; the night schedule: everything goes out
send all                ; release what the day schedule held back
arccm 100/7             ; ARCmail for 100/7, sent as crash mail
onehold 300/12          ; ARCmail for 300/12, kept for it to pick up
hostroute               ; normal mail for other nets goes through their hosts
poll 200/0              ; and the host of net 200 is called

sched B                 ; the day schedule: hold everything back
leave all
poll 1:100/9            ; but call 100/9 for its crash mail
