// host.h — what the parts of the Linux backend ask of one another.
//   host_serial_fds         descriptors of the serial part that pc_idle waits on
//   host_serial_after_wait  tells the serial part what that wait saw
#pragma once

#include <poll.h>

// Fills up to `max` entries of `fds` with the descriptors (and events) that
// the serial part needs pc_idle to wait on; returns how many it filled.
int host_serial_fds(pollfd* fds, int max);

// Called by pc_idle once its poll has returned, with the entries that
// host_serial_fds filled and their revents.
void host_serial_after_wait(const pollfd* fds, int n);
