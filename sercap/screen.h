// screen.h — what sercap shows: the bytes received, two hexadecimal digits
// each, 27 to a row, as the DOS tool showed them on the PC's 80 columns.
//   screenPut       bytes onto the screen as they stand
//   screenByte      a received byte as its entry of the row
//   screenNewRow    a line break: the next byte starts a row (Enter)
//   screenEndLine   on a terminal, a line break unless at a row's start
//   screenFlush     write what is gathered
//
// What the capture shows is gathered here and written in large pieces: a
// write per byte would cost more than all the rest of the capture. All of
// it goes through the console (console.h), after what conPrint and conPuts
// wrote before it.
#pragma once

#include <cstddef>

// Puts n bytes onto the screen after what is gathered. Whether the cursor
// is at the start of a row is decided by the last of them: a line break or
// a carriage return.
void screenPut(const char* bytes, size_t n);

// Shows `byte` as the next entry of the row, "%2.2x " (lower-case digits
// and a blank); *symCnt counts the row's entries and goes back to 0 after
// the 27th, whose blank is followed by "\r": on 80 columns the blank wraps
// to the next row and the carriage return brings the cursor back onto it,
// so that the next row overwrites only that blank. A screen of another
// width gets rows that look the same (screen.cpp); a pipe or a file gets
// the PC's bytes. How a row ends is decided as it begins (*symCnt 0), so a
// resize changes only the rows that follow.
void screenByte(unsigned char byte, unsigned short* symCnt);

// The console's line break, as conPuts("\n") writes it, and *symCnt back to
// 0: the next byte starts a row of its own.
void screenNewRow(unsigned short* symCnt);

// On a terminal, ends the line of the last byte shown, so that what comes
// next (the shell's prompt) starts on a row of its own; nothing when the
// cursor is at a row's start already, nor into a pipe or a file.
void screenEndLine();

// Writes what is gathered to the console and pushes the console's own
// buffer out after it.
void screenFlush();
