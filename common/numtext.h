// numtext.h — numbers as text, the way the firmware sources want them.
//   numToText   an unsigned number in base 10 or 16, lowercase, no leading zeros
//   hexWord     the assembler hex word literal 0HHLLh, six characters
#pragma once

// Writes `value` in `base` (10 or 16) into `out` (room for 21 characters)
// with a terminating zero: 0 gives "0", 10 in base 16 gives "a", 255 "ff".
// Returns `out`.
char* numToText(unsigned long value, char* out, int base);

// Writes the six characters 0, the high byte, the low byte (two lowercase
// hex digits each) and h at `dst`: 22 and 161 give 016a1h. Writes no
// terminating zero: the seventh character keeps what it held.
void hexWord(char* dst, unsigned char high, unsigned char low);
