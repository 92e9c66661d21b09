// wait — the Windows backend's one wait: pc_idle's (system_wait) and the
// lines' alone (line_poll) are the same WaitForMultipleObjects on one set of
// handles, which this file owns. Each part fills its own handles and is told
// that the wait is over: the console (console.cpp) when it is waited for,
// the lines (serial.cpp) always.
#include <cstdio>
#include <windows.h>

#include "backend.h"
#include "win32.h"

namespace {

const int maxConsoleHandles = 2;  // the break's event and the console's input
const int maxSerialHandles = 8;
// With no handle to wait on and no limit, the wait is a sleep of this long.
const DWORD idleSleepMs = 20;

// A wait of up to `ms` (< 0: no limit; 0: none) for what `wait` asks of the
// lines and, with `console`, for the console and the break. A byte that
// waits already is taken without asking anything else.
void waitFor(LineWait wait[4], int ms, bool console) {
  HANDLE handles[maxConsoleHandles + maxSerialHandles];
  int n = 0;
  if (console) n = win32_console_waits(handles, &ms);
  n += win32_serial_waits(wait, handles + n, maxSerialHandles, ms != 0);
  bool now = ms == 0;
  for (int com = 0; com < 4; com++) now = now || wait[com].came;
  if (!now) {
    // What was printed is on the screen before the program waits.
    fflush(stdout);
    DWORD limit = ms < 0 ? INFINITE : static_cast<DWORD>(ms);
    if (n > 0) WaitForMultipleObjects(static_cast<DWORD>(n), handles, FALSE, limit);
    else Sleep(limit == INFINITE ? idleSleepMs : limit);  // no handle to wait on at all
  }
  if (console) win32_console_after_wait(!now);
  win32_serial_after_wait(wait);
}

}  // namespace

void system_wait(LineWait wait[4], int ms) { waitFor(wait, ms, true); }

void line_poll(LineWait wait[4], int ms) { waitFor(wait, ms, false); }
