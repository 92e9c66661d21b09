#include "progress.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "fsys.h"
#include "pc.h"
#include "why.h"

namespace {

const long long everyMs = 250;

bool told = false;        // standard error is a terminal: a person watches
bool row = false;         // the status row is shown
int port = 0;
size_t most = 0;
long long startMs = 0;
long long shownMs = 0;    // when the row was written last
size_t shownCount = 0;    // what it said then
long long shownSeconds = -1;

// "1834 bytes", "1 byte".
const char* bytes(size_t n) { return n == 1 ? "byte" : "bytes"; }

}  // namespace

void progressStart(int com, size_t space, bool statusRow) {
  told = whyOnScreen() == 1;
  row = told && statusRow;
  port = com;
  most = space;
  startMs = fsNowMs();
  shownSeconds = -1;
  if (!row) return;
  shownMs = startMs - everyMs;
  progressShow(0);
}

void progressShow(size_t count) {
  if (!row) return;
  long long now = fsNowMs();
  if (now - shownMs < everyMs) return;
  long long seconds = (now - startMs) / 1000;
  if (count == shownCount && seconds == shownSeconds) return;
  char text[80];
  int n = snprintf(text, sizeof text, "COM%d: %zu of %zu bytes, %lld:%02lld", port, count, most, seconds / 60,
                   seconds % 60);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  // A row that wrapped could not be rewritten in place: a narrow terminal
  // (when it is standard output's too) gets its first columns.
  unsigned short cols = bios_screen_cols();
  if (cols > 0 && len >= cols) len = cols - 1u;
  conStatus(text, len);
  shownMs = now;
  shownCount = count;
  shownSeconds = seconds;
}

int progressWaitMs(size_t count) {
  if (!row) return -1;
  long long now = fsNowMs();
  long long due = shownMs + everyMs;
  // Nothing new but the clock: the next second is the next change.
  if (count == shownCount) {
    long long nextSecond = startMs + (shownSeconds + 1) * 1000;
    if (nextSecond > due) due = nextSecond;
  }
  return due > now ? static_cast<int>(due - now) : 0;
}

void progressEnd(size_t count, const char* fName, bool kept) {
  if (row) conStatusEnd();
  row = false;
  if (!told) return;
  // A name as every line shows it: a control character in it written out.
  char shown[4 * fsNameMax + 1];
  if (fName) {
    whyShown(fName, shown, sizeof shown);
    fName = shown;
  }
  char line[sizeof shown + 100];
  if (!fName) snprintf(line, sizeof line, "%zu %s received, shown only: no file was named\n", count, bytes(count));
  else if (!kept)
    snprintf(line, sizeof line, "%s: not all of the %zu %s captured are in it (said above)\n", fName, count,
             bytes(count));
  else if (count >= most)
    snprintf(line, sizeof line, "%s: %zu %s, the most a capture holds\n", fName, count, bytes(count));
  else snprintf(line, sizeof line, "%s: %zu %s\n", fName, count, bytes(count));
  conError(line, strlen(line));
}
