// speaker.cpp — the PC speaker and the delay of the Linux backend.
//
// On a virtual console the console's own tone generator plays the note
// (KIOCSOUND takes the interval timer's divisor as it is). Anywhere else the
// terminal's bell stands in for it: one BEL written to the controlling
// terminal, never to standard output, where it would end up in a pipe or a
// file. Without a controlling terminal the speaker is silent.
//
// A delay goes on serving the serial lines as pc_idle's wait does: what the
// board sends meanwhile reaches the driver, as it would on the PC, where
// the interrupts go on during the beep. It hands bytes on at no more than
// the pace of a 2400 bit/s line, so that a program that empties the
// driver's ring only between delays is never flooded with what the system
// kept for it (the rest waits where it is, as before).
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "linux.h"
#include "pc.h"

namespace {

int ttyFd = -1;
bool toneOn = false;  // the console's generator is sounding

}  // namespace

void speaker_on(unsigned short divisor) {
  speaker_off();
  ttyFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (ttyFd < 0) return;
  char kbType;
  if (divisor != 0 && ioctl(ttyFd, KDGKBTYPE, &kbType) == 0 &&
      ioctl(ttyFd, KIOCSOUND, static_cast<unsigned long>(divisor)) == 0) {
    toneOn = true;
    return;
  }
  if (write(ttyFd, "\a", 1) < 0) {
    // A terminal that cannot take the bell now just stays quiet.
  }
}

void speaker_off() {
  if (ttyFd < 0) return;
  if (toneOn) ioctl(ttyFd, KIOCSOUND, 0UL);
  toneOn = false;
  close(ttyFd);
  ttyFd = -1;
}

void delay_ms(unsigned ms) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) until.tv_sec++, until.tv_nsec -= 1000000000L;
  const unsigned msPerByte = 4;  // 2400 bit/s: a byte each 4 ms or so
  for (unsigned handOn = ms / msPerByte + 1; handOn > 0; handOn--) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (static_cast<long long>(until.tv_sec - now.tv_sec) * 1000000000LL + (until.tv_nsec - now.tv_nsec) +
                      999999) / 1000000;
    if (left <= 0) return;
    if (linux_serial_ready()) {
      linux_serial_after_wait(nullptr, 0);
      continue;
    }
    pollfd fds[4];
    int n = linux_serial_fds(fds, 4);
    if (n <= 0) break;
    for (int i = 0; i < n; i++) fds[i].revents = 0;
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left)) < 0)
      for (int i = 0; i < n; i++) fds[i].revents = 0;
    linux_serial_after_wait(fds, n);
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}
