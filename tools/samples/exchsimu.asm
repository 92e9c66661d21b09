;==================================================================
; exchsimu.asm - tone and timer constants of the exchange emulator
; Each signal takes four words: the phase steps of its two tones
; (8.8 fixed point, added every 0.2 ms) and its two time counts.
; tonepatch writes the operands below from its own table.
;==================================================================

; signal A
SIGA_F1:	dw	00000h		; first tone, phase step
SIGA_F2:	dw	00000h		; second tone, phase step
SIGA_T1:	dw	00000h		; first time, count
SIGA_T2:	dw	00000h		; second time, count

; signal B
SIGB_F1:	dw	00000h		; first tone, phase step
SIGB_F2:	dw	00000h		; second tone, phase step
SIGB_T1:	dw	00000h		; first time, count
SIGB_T2:	dw	00000h		; second time, count

; signal C
SIGC_F1:	dw	00000h		; first tone, phase step
SIGC_F2:	dw	00000h		; second tone, phase step
SIGC_T1:	dw	00000h		; first time, count
SIGC_T2:	dw	00000h		; second time, count

; signal D
SIGD_F1:	dw	00000h		; first tone, phase step
SIGD_F2:	dw	00000h		; second tone, phase step
SIGD_T1:	dw	00000h		; first time, count
SIGD_T2:	dw	00000h		; second time, count

; signal E
SIGE_F1:	dw	00000h		; first tone, phase step
SIGE_F2:	dw	00000h		; second tone, phase step
SIGE_T1:	dw	00000h		; first time, count
SIGE_T2:	dw	00000h		; second time, count

; signal F: dial tone
SIGF_F1:	dw	00000h		; first tone, phase step
SIGF_F2:	dw	00000h		; second tone, phase step
SIGF_T1:	dw	00000h		; first time, count
SIGF_T2:	dw	00000h		; second time, count

; signal G: ringback tone
SIGG_F1:	dw	00000h		; first tone, phase step
SIGG_F2:	dw	00000h		; second tone, phase step
SIGG_T1:	dw	00000h		; first time, count
SIGG_T2:	dw	00000h		; second time, count

; signal H: busy tone
SIGH_F1:	dw	00000h		; first tone, phase step
SIGH_F2:	dw	00000h		; second tone, phase step
SIGH_T1:	dw	00000h		; first time, count
SIGH_T2:	dw	00000h		; second time, count

; signal I
SIGI_F1:	dw	00000h		; first tone, phase step
SIGI_F2:	dw	00000h		; second tone, phase step
SIGI_T1:	dw	00000h		; first time, count
SIGI_T2:	dw	00000h		; second time, count

; signal J
SIGJ_F1:	dw	00000h		; first tone, phase step
SIGJ_F2:	dw	00000h		; second tone, phase step
SIGJ_T1:	dw	00000h		; first time, count
SIGJ_T2:	dw	00000h		; second time, count
