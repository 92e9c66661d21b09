// wait — the Linux backend's one wait: pc_idle's (system_wait) and the
// lines' alone (line_poll) are the same poll on one set, which this file
// owns. Each part fills its own entries and is told what came on them: the
// wake pipe of the signals (exit.cpp) and the console (console.cpp) when the
// console is waited for, the lines (serial.cpp) always.
#include <poll.h>

#include "backend.h"
#include "linux.h"

namespace {

const int maxConsoleFds = 3;  // standard input and the outputs that wait
const int maxSerialFds = 8;

// A wait of up to `ms` (< 0: no limit) for what `wait` asks of the lines
// and, with `console`, for the console and the signals. Without the
// console, nothing to wait on and no time to wait is no wait at all.
void waitFor(LineWait wait[4], int ms, bool console) {
  pollfd fds[1 + maxConsoleFds + maxSerialFds];
  int n = 0, wakeAt = -1, consoleAt = 0, consoleFds = 0;
  int timeout = ms < 0 ? -1 : ms;
  if (console) {
    consoleFds = linux_console_fds(fds, maxConsoleFds, &timeout);
    n += consoleFds;
    if (linux_wake_fd() >= 0) wakeAt = n, fds[n++] = {linux_wake_fd(), POLLIN, 0};
  }
  int serialAt = n;
  int serialFds = linux_serial_fds(wait, fds + serialAt, maxSerialFds);
  n += serialFds;
  if (!console && n == 0 && ms == 0) return;
  for (int i = 0; i < n; i++) fds[i].revents = 0;
  if (poll(fds, static_cast<nfds_t>(n), timeout) < 0)
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  if (wakeAt >= 0) linux_wake_drain(fds[wakeAt]);
  if (console) linux_console_after_wait(fds + consoleAt, consoleFds);
  linux_serial_after_wait(wait, fds + serialAt, serialFds);
}

}  // namespace

void system_wait(LineWait wait[4], int ms) { waitFor(wait, ms, true); }

// With nothing to wait on, the poll is a sleep.
void line_poll(LineWait wait[4], int ms) { waitFor(wait, ms, false); }
