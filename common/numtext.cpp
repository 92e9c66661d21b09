/*
 * Converts numbers with std::to_chars; the hex word pads each byte to two digits.
 */
#include "numtext.h"

#include <charconv>

char* numToText(unsigned long value, char* out, int base) {
  // The largest 64-bit value takes 20 decimal digits, so the zero may land at out[20].
  auto r = std::to_chars(out, out + 20, value, base);
  *r.ptr = 0;
  return out;
}

namespace {
void hexByte(char* dst, unsigned char b) {
  char t[24];
  numToText(b, t, 16);
  if (t[1] == 0) {  // one digit: it gets its leading 0
    dst[0] = '0';
    dst[1] = t[0];
  } else {
    dst[0] = t[0];
    dst[1] = t[1];
  }
}
}  // namespace

void hexWord(char* dst, unsigned char high, unsigned char low) {
  dst[0] = '0';
  hexByte(dst + 1, high);
  // A low byte of 161 puts a1 in dst[3] and dst[4].
  hexByte(dst + 3, low);
  dst[5] = 'h';
}
