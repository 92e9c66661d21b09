// console.h — formatted print to the console (standard output), DOS style.
//   conPrint    printf-like print; "\n" leaves as CR LF
//   conFlush    push out what conPrint has buffered
//   conWrite    bytes to the console as they are
//   conIsUtf8   1 when the suite was built for a UTF-8 console
//
// The format's own text is code page 866 (the programs are compiled with that
// execution character set); in a UTF-8 build it is converted to UTF-8 on the
// way out. What a conversion inserts is never converted: "%s" puts its bytes
// out as they are, so a file name prints as the user typed it.
// Conversions: %s, %c, %d, %i, %u, %x, %X with flags, width, precision and
// the l / h length modifiers (so "%2.2x " and "%X" behave as in printf), %%.
#pragma once

#include <cstddef>

int conPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void conFlush();
// Puts n bytes out the way conPrint's output goes, after it and unchanged:
// no character set conversion, no CR LF for "\n".
void conWrite(const char* bytes, size_t n);
int conIsUtf8();
