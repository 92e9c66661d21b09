// win32.h — what the parts of the Windows backend ask of one another,
// beside the seam it shares with the Linux one (pc/backend.h), whose lines
// serial.cpp and whose system_wait and line_poll wait.cpp provides. The
// parts meet in the one exit's list (common's exitlist.h) and the one wait
// (wait.cpp), never in each other: console.cpp and serial.cpp call nothing
// of one another.
//   win32_console_waits      handles of the console that a wait waits on, and its time
//   win32_console_after_wait tells the console that the wait is over
//   win32_serial_waits       handles of the serial part that a wait waits on
//   win32_serial_after_wait  tells the serial part that the wait is over
//   win32_not_a_line         why a device name is never taken for a serial line
//
// All of it belongs to the thread that runs main. Two other threads exist,
// and share nothing with the PC: the console's control handler (Ctrl-C,
// Ctrl-Break, the console closed), which records a break and sets an event,
// and the speaker's, which plays one note.
#pragma once

#include <windows.h>

#include "backend.h"

// Fills up to two entries of `handles` with the console's (the break's
// event, the console's input) and lowers *ms (< 0: no limit) to when output
// that waits for a pipe, or a pipe that is standard input, is to be looked
// at again. Takes the console over on first use. Returns how many.
int win32_console_waits(HANDLE* handles, int* ms);

// Called once the wait is over, `waited` when it did wait: the input is
// looked at by the next key test, output that waited goes on.
void win32_console_after_wait(bool waited);

// Fills up to `max` entries of `handles` with the events to wait on for
// what `wait` asks of the lines (a received byte, a written byte taken by
// the device; while a device has gone, the timer at which its name is
// opened again) and returns how many. Sets `came`
// on a line where there is no need to wait: a byte waits already. Starts
// the system's waits only when `start`. Call it right before each wait.
int win32_serial_waits(LineWait wait[4], HANDLE* handles, int max, bool start);

// Called once the wait has ended, however it ended: sets `came` on the lines
// whose bytes came meanwhile; leaves no read of the device waiting behind it;
// a device that has gone is said so and closed, and its name opened again
// when it is due.
void win32_serial_after_wait(LineWait wait[4]);

// Why the device `name` (COM5, CON) is never taken for a serial line, for a
// person ("the console is no serial line"), or nullptr: the console's names,
// which open as a device (serial.cpp).
const char* win32_not_a_line(const char* name);
