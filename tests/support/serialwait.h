// serialwait.h — one wait of the Linux backend's serial side, as pc_idle
// makes it: a byte a UART already holds is handed on at once; else a poll on
// what the UARTs want (serial_wants, linux_serial_fds), then what it saw
// (linux_serial_after_wait, serial_after_wait) and the interrupts it allows
// (cpu_dispatch). For tests of the serial side without the console.
#pragma once

#include <poll.h>

#include "cpu.h"
#include "machine_hooks.h"
#include "linux.h"

// What a wait would poll now for the serial side.
inline int serialPollSet(pollfd* fds, int max, LineWait wait[4]) {
  serial_wants(wait, cpu_open_irqs());
  return linux_serial_fds(wait, fds, max);
}

// Returns what poll returned (1 for a byte handed on without one): > 0 when
// something came within `ms`.
inline int waitOnce(int ms) {
  if (serial_ready(cpu_open_irqs())) {
    cpu_dispatch();
    return 1;
  }
  pollfd fds[5];
  LineWait wait[4];
  int n = serialPollSet(fds, 5, wait);
  for (int i = 0; i < n; i++) fds[i].revents = 0;
  int r = poll(fds, static_cast<nfds_t>(n), ms);
  if (r < 0)
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  linux_serial_after_wait(wait, fds, n);
  serial_after_wait(wait);
  cpu_dispatch();
  return r;
}
