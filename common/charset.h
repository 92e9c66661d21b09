// cp866utf8.h — code page 866 on a terminal that shows UTF-8 (Linux).
//   localeIsUtf8    whether the user's locale says the terminal shows and types UTF-8
//   Cp866Utf8       the UTF-8 form of each code page 866 byte 0x80..0xFF
//   cp866Utf8Table  that table, as the system's iconv gives it
//
// Both the console's output (console_linux.cpp) and the keys read from the
// terminal (pc/linux/console_keys.cpp) go through these, so that what is
// shown and what is typed are the same characters.
#pragma once

// Whether the locale of the environment (LC_ALL, LC_CTYPE, LANG) has the
// character set UTF-8. The program's own locale is left as it was.
bool localeIsUtf8();

struct Cp866Utf8 {
  unsigned char bytes[128][4];  // the form of byte 0x80 + i, len[i] bytes of it
  unsigned char len[128];       // 0: iconv has none for that byte
};

// The table, filled by iconv at the first call; null when iconv has no code
// page 866. glibc's iconv loads that module at run time, also in a static
// program, so a system without the modules (a bare static guest) has none.
const Cp866Utf8* cp866Utf8Table();
