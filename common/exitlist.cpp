// exitlist — the one list of what is given back at the exit, on every system.
#include <cstdlib>

#include "exitlist.h"

namespace {

void (*borrowed[8])();
int borrowedCount = 0;
bool walkSet = false;  // the exit walks the list

void giveAllBack() {
  while (borrowedCount > 0) borrowed[--borrowedCount]();
}

}  // namespace

int giveBackAtExit(void (*giveBack)()) {
  if (!walkSet) walkSet = atexit(giveAllBack) == 0;
  if (!walkSet) return 0;
  for (int i = 0; i < borrowedCount; i++)
    if (borrowed[i] == giveBack) return 1;
  if (borrowedCount == static_cast<int>(sizeof borrowed / sizeof borrowed[0])) return 0;
  borrowed[borrowedCount++] = giveBack;
  return 1;
}
