#include "progress.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "fsys.h"
#include "intl.h"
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
  char text[160];
  int n = snprintf(text, sizeof text, tr("COM%d: %zu of %zu bytes, %lld:%02lld"), port, count, most, seconds / 60,
                   seconds % 60);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  // A row that wrapped could not be rewritten in place: a narrow terminal
  // (when it is standard output's too) gets its first columns, never half
  // a letter of UTF-8 (a byte 10xxxxxx goes on one before it).
  unsigned short cols = bios_screen_cols();
  if (cols > 0 && len >= cols) {
    len = cols - 1u;
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xc0) == 0x80) len--;
  }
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
  char line[sizeof shown + 240];
  if (!fName)
    snprintf(line, sizeof line,
             trn("%zu byte received, shown only: no file was named", "%zu bytes received, shown only: no file was named",
                 count),
             count);
  else if (!kept)
    snprintf(line, sizeof line,
             trn("%s: not all of the %zu byte captured is in it (said above)",
                 "%s: not all of the %zu bytes captured are in it (said above)", count),
             fName, count);
  else if (count >= most)
    snprintf(line, sizeof line, tr("%s: %zu bytes, the most a capture holds"), fName, count);
  else snprintf(line, sizeof line, trn("%s: %zu byte", "%s: %zu bytes", count), fName, count);
  size_t len = strlen(line);
  if (len + 1 < sizeof line) line[len++] = '\n';
  conError(line, len);
}
