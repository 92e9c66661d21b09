// win32.h — what the parts of the Windows backend ask of one another,
// beside the seam it shares with the Linux one (pc/backend.h), whose lines
// serial.cpp and whose system_wait console.cpp provides.
//   win32_serial_waits       handles of the serial part that a wait waits on
//   win32_serial_after_wait  tells the serial part that the wait is over
//   win32_hold               from now on every exit gives back what was changed
//   win32_lines_give_back    every line given back its settings and closed
//
// All of it belongs to the thread that runs main. Two other threads exist,
// and share nothing with the PC: the console's control handler (Ctrl-C,
// Ctrl-Break, the console closed), which records a break and sets an event,
// and the speaker's, which plays one note.
#pragma once

#include <windows.h>

#include "backend.h"

// Fills up to `max` entries of `handles` with the events to wait on for
// what `wait` asks of the lines (a received byte, a written byte taken by
// the device; while a device has gone, the timer at which its name is
// opened again) and returns how many. Sets `came`
// on a line where there is no need to wait: a byte waits already. Starts
// the system's waits only when `start`. Call it right before each wait.
int win32_serial_waits(LineWait wait[4], HANDLE* handles, int max, bool start);

// The first call sets the one way out that gives back everything the
// backend changed: the lines (win32_lines_give_back), then the console's
// input mode and code page (console.cpp). Later calls do nothing.
void win32_hold();

// Every line given back its own settings and closed (serial.cpp).
void win32_lines_give_back();

// Called once the wait has ended, however it ended: sets `came` on the lines
// whose bytes came meanwhile; leaves no read of the device waiting behind it;
// a device that has gone is said so and closed, and its name opened again
// when it is due.
void win32_serial_after_wait(LineWait wait[4]);
