// serialwait.h — one wait of the Linux backend's serial side, as pc_idle
// makes it: a byte the serial side already holds is handed on at once;
// else a poll on what linux_serial_fds asks for, then linux_serial_after_wait.
// For tests of the serial side without the console.
#pragma once

#include <poll.h>

#include "linux.h"

// Returns what poll returned (1 for a byte handed on without one): > 0 when
// something came within `ms`.
inline int waitOnce(int ms) {
  if (linux_serial_ready()) {
    linux_serial_after_wait(nullptr, 0);
    return 1;
  }
  pollfd fds[4];
  int n = linux_serial_fds(fds, 4);
  for (int i = 0; i < n; i++) fds[i].revents = 0;
  int r = poll(fds, static_cast<nfds_t>(n), ms);
  if (r < 0)
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  linux_serial_after_wait(fds, n);
  return r;
}
