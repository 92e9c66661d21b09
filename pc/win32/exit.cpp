// exit — the Windows backend's one way out: one list of what is to be given
// back, walked by the exit.
//
// Each part puts its own give-back on the list before it changes anything of
// the system's (the console its input mode and code page, the serial part
// its lines'); no part gives back what another borrowed. The exit walks the
// list last borrowed first, as atexit does. A break (Ctrl-C, Ctrl-Break, the
// console closed) only records itself (console.cpp): the program ends in
// order, by this exit.
#include <cstdlib>

#include "win32.h"

namespace {

void (*borrowed[4])();
int borrowedCount = 0;
bool walkSet = false;  // the exit walks the list

void giveAllBack() {
  while (borrowedCount > 0) borrowed[--borrowedCount]();
}

}  // namespace

void win32_give_back_at_exit(void (*giveBack)()) {
  if (!walkSet) {
    walkSet = true;
    atexit(giveAllBack);
  }
  for (int i = 0; i < borrowedCount; i++)
    if (borrowed[i] == giveBack) return;
  if (borrowedCount < static_cast<int>(sizeof borrowed / sizeof borrowed[0])) borrowed[borrowedCount++] = giveBack;
}
