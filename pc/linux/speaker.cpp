// speaker.cpp — the PC speaker of the Linux backend.
//
// On a virtual console the console's own tone generator plays the note
// (KIOCSOUND takes the interval timer's divisor as it is). Anywhere else the
// terminal's bell stands in for it: one BEL written to the controlling
// terminal, never to standard output, where it would end up in a pipe or a
// file. Without a controlling terminal the speaker is silent.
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

