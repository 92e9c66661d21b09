// charset.h — code page 866 on a terminal of another character set (Linux).
//   termCharset    the character set the user's locale says the terminal shows and types
//   CharsetTable   the form in a character set of each code page 866 byte 0x80..0xFF
//   charsetTable   that table for a set, as the system's iconv gives it
//   terminalTable  the table for the terminal's own set, or none
//   ShownSet / shownSet  which bytes 0x80.. of a text are controls in a set, for whyShown
//
// Both the console's output (console_linux.cpp) and the keys read from the
// terminal (pc/linux/console_keys.cpp) go through these, so that what is
// shown and what is typed are the same characters.
#pragma once

#include <cstddef>

// The character set of the environment's locale (the first set of LC_ALL,
// LC_CTYPE, LANG), as the C library names it ("UTF-8", "KOI8-R", "CP1251"),
// into `name` (size bytes). Where that locale is not installed (setlocale
// fails) but its name says UTF-8 ("ru_RU.UTF-8", "en_US.utf8"), "UTF-8": a
// terminal shows what its own settings say, whatever this machine has
// installed. Returns 0 when the terminal is to get the code page 866 bytes
// as they stand: the locale is C or POSIX (ASCII), its set is code page 866
// itself, or a missing locale names no UTF-8. The program's own locale is
// left as it was.
int termCharset(char* name, size_t size);

struct CharsetTable {
  unsigned char bytes[128][4];  // the form of byte 0x80 + i, len[i] bytes of it
  unsigned char len[128];       // a character the set lacks is "?", of length 1
  bool utf8;                    // the set is UTF-8: forms of 2 and 3 bytes
};

// The table for `charset`, filled by iconv at the first call for that set;
// null when iconv has no code page 866 or no such set. glibc's iconv loads
// its modules at run time, also in a static program, so a system without
// them (a bare static guest) has none.
const CharsetTable* charsetTable(const char* charset);

// charsetTable(termCharset()), asked once; null when the terminal gets the
// code page 866 bytes as they stand, or when iconv cannot convert.
const CharsetTable* terminalTable();

// What a set makes of the bytes 0x80..0x9F where a text in it is shown
// (whyShown, why.h): in UTF-8 the C1 controls are the characters
// U+0080..U+009F (bytes C2 80 .. C2 9F), and a byte 0x80..0x9F that is part
// of no character; in a single-byte set a byte is a control where the set
// says it is C1 (ISO-8859-x), and a letter or a sign where it says so (code
// page 866, CP1251, KOI8-R): never written out.
struct ShownSet {
  bool utf8;
  bool c1[32];  // a single-byte set: byte 0x80 + i is a C1 control
};

// The ShownSet of `charset`, from the system's iconv at the first call for
// that set; a set that iconv cannot convert, or a multi-byte set other than
// UTF-8, has no byte marked (nothing written out that may be a letter).
const ShownSet* shownSet(const char* charset);
