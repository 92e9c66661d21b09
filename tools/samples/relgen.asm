; relgen.asm - timer 1 reload values for the tone generator
; the table below is written by relgen: do not edit it by hand

RELOAD_TAB:
		db	0,0,0,0,0,0,0,0
MIDLE_TIME	equ	0
