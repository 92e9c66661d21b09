// The console on Linux: a terminal whose locale has a character set other
// than ASCII and code page 866 (UTF-8, KOI8-R, CP1251 ...) is shown the texts
// in that set, converted by iconv; everything else gets the code page 866
// bytes.
#include <unistd.h>

#include "console_system.h"

const CharsetTable* conSystemStart() { return isatty(STDOUT_FILENO) ? terminalTable() : nullptr; }

int conSystemScreen() { return isatty(STDOUT_FILENO) ? 1 : 0; }
