// serial_speed — line speeds in bit/s through termios2, for the rates that
// have no B constant (2000, 3600, 7200 bit/s of the baud table). Kept apart:
// the kernel's termios2 header and the C library's <termios.h> cannot meet
// in one file.
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

#include "linux.h"
#include "retry_linux.h"

namespace {

int ioctlRetry(int fd, unsigned long request, void* arg) {
  return again([&] { return ioctl(fd, request, arg); });
}

}  // namespace

int linux_exact_speed(int fd, unsigned rate) {
  termios2 t;
  if (ioctlRetry(fd, TCGETS2, &t) != 0) return 0;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  if (ioctlRetry(fd, TCSETS2, &t) != 0) return 0;
  return linux_speed(fd) == rate ? 1 : 0;
}

unsigned linux_speed(int fd) {
  termios2 t;
  if (ioctlRetry(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}
