// serial_speed — line speeds in bit/s, both ways: the termios code of a
// rate that has one, termios2 for the rates that have no B constant (2000,
// 3600, 7200 bit/s of the baud table), and the speed a device has. Kept
// apart: the kernel's termios2 header and the C library's <termios.h> cannot
// meet in one file; the B constants are the kernel's in both.
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

#include "linux.h"
#include "retry_linux.h"

namespace {

struct Speed {
  unsigned rate;
  unsigned code;
};
const Speed speeds[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
                        {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
                        {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
                        {57600, B57600}, {115200, B115200}};

int ioctlRetry(int fd, unsigned long request, void* arg) {
  return again([&] { return ioctl(fd, request, arg); });
}

}  // namespace

unsigned linux_speed_code(unsigned rate) {
  for (const Speed& s : speeds)
    if (s.rate == rate) return s.code;
  return 0;
}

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
