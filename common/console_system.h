// console_system.h — what each system does for the console (console.h):
// console_linux.cpp on Linux, console_win32.cpp on Windows.
//   ConUtf8          the UTF-8 form of each code page 866 byte 0x80..0xFF
//   conSystemStart   standard output made ready; how the console shows code page 866
//   conSystemScreen  whether standard output is a terminal
#pragma once

struct ConUtf8 {
  unsigned char bytes[128][4];  // the form of byte 0x80 + i, len[i] bytes of it
  unsigned char len[128];
};

// Called once, before the first byte goes out. Readies standard output for
// the DOS texts and returns the table to show them with, or null when they
// go out as they stand (not a terminal, a terminal in a locale that is not
// UTF-8, Windows, or no way to convert).
const ConUtf8* conSystemStart();

// 1 when standard output is a terminal (a console on Windows).
int conSystemScreen();
