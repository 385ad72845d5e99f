; Prescan.Ctl: run before the messages are packed, with no schedule letter, so the
; password below is in the header of every packet the packer makes for the hub.
; It must match the hub's session password in binkd.cfg.
password 2:5020/200 secret
