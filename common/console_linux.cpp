// The console on Linux: a terminal whose locale has a character set other
// than ASCII and code page 866 (UTF-8, KOI8-R, CP1251 ...) is shown the texts
// in that set, converted by iconv; everything else gets the code page 866
// bytes.
#include <cstdio>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console_system.h"

namespace {

// Whether standard output is a terminal: asked of the system once.
bool onTerminal() {
  static int terminal = -1;
  if (terminal < 0) terminal = isatty(STDOUT_FILENO) ? 1 : 0;
  return terminal == 1;
}

// Standard output's buffer, given before its first byte, so that the C
// library need not ask the system what the output is once more.
char outBuffer[BUFSIZ];

}  // namespace

const CharsetTable* conSystemStart() {
  if (__fbufsize(stdout) == 0) setvbuf(stdout, outBuffer, onTerminal() ? _IOLBF : _IOFBF, sizeof outBuffer);
  return onTerminal() ? terminalTable() : nullptr;
}

const ShownSet* conSystemShownSet() {
  char set[64];
  return termCharset(set, sizeof set) ? shownSet(set) : nullptr;
}

int conSystemScreen() { return onTerminal() ? 1 : 0; }

int conSystemSameTerminal(int a, int b) {
  unsigned devA = 0, devB = 1;
  return isatty(a) && isatty(b) && ioctl(a, TIOCGDEV, &devA) == 0 && ioctl(b, TIOCGDEV, &devB) == 0 && devA == devB
             ? 1
             : 0;
}
