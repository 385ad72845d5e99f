; Prescan.Ctl: run before the messages are packed, with no schedule letter, so the
; password below is in the header of every packet the packer makes for the hub.
; It must match the hub's session password in binkd's configuration; keep this file
; readable by ftn alone (install -m 600 -o ftn -g ftn).
password 2:5020/200 secret
