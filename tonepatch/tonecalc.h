// tonecalc.h — the two conversions that give tonepatch its constants.
//   calcTone    a tone frequency as the phase step of the tone generator
//   calcCount   a time value as a count of the firmware's 12-unit ticks
//
// Both write the constant as the assembler hex word literal 0HHLLh (six
// characters, lowercase) at the destination, which must have room for six;
// they neither read those six characters nor touch the one after them.
// Both return 1: they cannot fail.
#pragma once

// The phase step of `frequency` hertz: frequency × 2 × 128 × 0.0002 as an
// unsigned 8.8 number, the fraction rounded half up into the low byte (so
// frequency × 8192/625, rounded). Only the low 16 bits are written: 4999 Hz
// gives 0fff3h, 5000 Hz 00000h.
int calcTone(char* dst, double frequency);

// The count `value` ÷ 12, truncated, high byte first. Only the low 16 bits
// are written: 786431 gives 0ffffh, 786432 00000h.
int calcCount(char* dst, double value);
