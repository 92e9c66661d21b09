// win32.h — what the parts of the Windows backend ask of one another.
//   win32_serial_waits       handles of the serial part that pc_idle waits on
//   win32_serial_after_wait  tells the serial part that the wait is over
//
// The CPU side and the UARTs' register model are the ones the Linux backend
// has too (pc/backend.h); serial.cpp gives the model its lines. All of it
// belongs to the thread that runs main: interrupts are taken on that thread
// at the end of a call into the stand-in, and a received byte leaves the
// system's buffer of the device only when it can reach RBR and the handler
// at once, one byte per interrupt. Two other threads exist, and share
// nothing with the model: the console's control handler (Ctrl-C,
// Ctrl-Break, the console closed), which records a break and sets an event,
// and the speaker's, which plays one note.
#pragma once

#include <windows.h>

// Fills up to `max` entries of `handles` with the events that pc_idle must
// wait on for the serial side (a received byte, a written byte taken by the
// device) and returns how many (at most two per COM port). Sets *now to 1
// when there is no need to wait: a byte already waits in the system's buffer
// and the handler could take it at once. Call it right before each wait.
int win32_serial_waits(HANDLE* handles, int max, int* now);

// Called by pc_idle once its wait has ended, however it ended. Puts a byte
// that came into RBR and takes its interrupt, so the handler has run when
// pc_idle returns; leaves no read of the device waiting behind it.
void win32_serial_after_wait();
