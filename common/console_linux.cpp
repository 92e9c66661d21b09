// The console on Linux: a terminal whose locale has a character set other
// than ASCII and code page 866 (UTF-8, KOI8-R, CP1251 ...) is shown the texts
// in that set, converted by iconv; everything else gets the code page 866
// bytes.
#include <sys/ioctl.h>
#include <unistd.h>

#include "console_system.h"

const CharsetTable* conSystemStart() { return isatty(STDOUT_FILENO) ? terminalTable() : nullptr; }

int conSystemScreen() { return isatty(STDOUT_FILENO) ? 1 : 0; }

int conSystemSameTerminal(int a, int b) {
  unsigned devA = 0, devB = 1;
  return isatty(a) && isatty(b) && ioctl(a, TIOCGDEV, &devA) == 0 && ioctl(b, TIOCGDEV, &devB) == 0 && devA == devB
             ? 1
             : 0;
}
