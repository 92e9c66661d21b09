// The console on Linux: a terminal in a UTF-8 locale is shown the texts in
// UTF-8, converted by iconv; everything else gets the code page 866 bytes.
#include <sys/ioctl.h>
#include <unistd.h>

#include "console_system.h"

// Only a table with a form for every byte is used: a text is shown whole or
// as its own bytes, never with characters left out.
const Cp866Utf8* conSystemStart() {
  if (!isatty(STDOUT_FILENO) || !localeIsUtf8()) return nullptr;
  const Cp866Utf8* table = cp866Utf8Table();
  if (!table) return nullptr;
  for (unsigned char len : table->len)
    if (len == 0) return nullptr;
  return table;
}

int conSystemScreen() { return isatty(STDOUT_FILENO) ? 1 : 0; }

int conSystemSameTerminal(int a, int b) {
  unsigned devA = 0, devB = 1;
  return isatty(a) && isatty(b) && ioctl(a, TIOCGDEV, &devA) == 0 && ioctl(b, TIOCGDEV, &devB) == 0 && devA == devB
             ? 1
             : 0;
}
