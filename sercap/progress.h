// progress.h — how a capture goes, told to the person at its terminal.
//   progressStart   the capture begins: the port it names, whether a status row is shown
//   progressShow    the status row up to date: bytes so far, of 60000, time running, the port
//   progressWaitMs  how long the loop may wait before the row is due again
//   progressEnd     the row taken away, and the capture's one line at its end
//
// All of it goes to standard error, and only when that is a terminal
// (whyOnScreen): a pipe, a file or a log gets none of it, and standard
// output stays the capture's screen, byte for byte. It goes out through the
// console's rows for standard error (conStatus, conError), which never wait
// once conNoWait is on: a terminal that stops taking output holds up
// nothing. The row is rewritten at most four times a second, and only when
// what it says has changed.
#pragma once

#include <cstddef>

// The capture on COM`com`, of at most `space` bytes, begins now. With
// `statusRow` (no bytes on the screen, file only), the status row is shown
// at once and kept up to date; without it only the end line is said.
void progressStart(int com, size_t space, bool statusRow);

// The capture holds `count` bytes: the row shows that and the time since
// the start, when a quarter of a second has passed since it was last
// written and either has changed; else it only reads the clock.
void progressShow(size_t count);

// Milliseconds until progressShow(count) would change the row: -1 when
// there is no row, 0 when it is due.
int progressWaitMs(size_t count);

// The capture has ended with `count` bytes: the status row is taken away
// and one line says what came of it, "board.bin: 1834 bytes" (fName the
// file's name, null with no file: then what was received), or that not all
// of them are in that file (`kept` 0: not written, or written to another
// name, as capFinish said), or that the buffer was full.
void progressEnd(size_t count, const char* fName, bool kept);
