// console_system.h — what each system does for the console (console.h):
// console_linux.cpp on Linux, console_win32.cpp on Windows.
//   conSystemStart   standard output made ready; how the console shows code page 866
//   conSystemScreen  whether standard output is a terminal
//   conSystemSameTerminal  whether two descriptors are one terminal
//   conSystemShownSet what the reason lines' set makes of bytes 0x80..0x9F
#pragma once

#include "charset.h"  // CharsetTable, the table the texts are shown with

// Called once, before the first byte goes out. Readies standard output for
// the DOS texts and returns the table to show them with, or null when they
// go out as they stand (not a terminal, a terminal in an ASCII or code page
// 866 locale, Windows, or no way to convert).
const CharsetTable* conSystemStart();

// 1 when standard output is a terminal (a console on Windows).
int conSystemScreen();

// 1 when descriptors `a` and `b` are both the very same terminal (one
// device, however each was opened); else 0.
int conSystemSameTerminal(int a, int b);

// What the set the reason lines are shown in makes of the bytes 0x80..0x9F
// (charset.h), asked once: on Linux the locale's set (termCharset); null
// where every such byte is a letter: Windows (the reasons are code page 866,
// whose 0x80..0x9F are Cyrillic capitals), a code page 866 or ASCII locale.
const ShownSet* conSystemShownSet();
