; Prescan.Ctl: run before the messages are packed, with no schedule letter, so the
; password below is in the header of every packet the packer makes for 2:250/10.
password 2:250/10 gatepw
