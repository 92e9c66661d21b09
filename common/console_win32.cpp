// The console on Windows: put into code page 866 while the program runs, so
// the texts' own bytes show as they did on DOS; nothing is converted.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "console_system.h"
#include "exitlist.h"

namespace {

UINT savedOutputCp = 0;

void restoreOutputCp() {
  // What was printed is shown under the code page it was printed for.
  fflush(stdout);
  SetConsoleOutputCP(savedOutputCp);
}

}  // namespace

// Standard output's bytes go out as they are (the CR LF of each "\n" is
// made by console.cpp, not by the C runtime's text mode), a buffer at a
// time, and a console shows them in code page 866 itself, given back at the
// exit.
const CharsetTable* conSystemStart() {
  _setmode(_fileno(stdout), _O_BINARY);
  // The C runtime writes an unbuffered stream a byte per system call, and a
  // console's stream is unbuffered: a buffer of its own, so that each piece
  // goes out in one write. The backend's waits flush it first (pc/win32).
  static char buffer[16384];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  UINT cp = GetConsoleOutputCP();
  if (cp != 0 && cp != 866 && SetConsoleOutputCP(866)) {
    savedOutputCp = cp;
    giveBackAtExit(restoreOutputCp);
  }
  return nullptr;
}

const ShownSet* conSystemShownSet() { return nullptr; }

int conSystemScreen() { return _isatty(_fileno(stdout)) ? 1 : 0; }

// A console's output and error are one screen when both are consoles.
int conSystemSameTerminal(int a, int b) { return _isatty(a) && _isatty(b) ? 1 : 0; }
