#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fsys.h"

#ifndef CONSOLE_UTF8
#define CONSOLE_UTF8 0
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

int conIsUtf8() { return CONSOLE_UTF8; }

namespace {

#ifdef _WIN32
UINT savedOutputCp = 0;

void restoreOutputCp() {
  // What was printed is shown under the code page it was printed for.
  fflush(stdout);
  SetConsoleOutputCP(savedOutputCp);
}
#endif

// Standard output as a DOS console: on Windows its bytes go out as they are
// (the CR LF of each "\n" is made here, not by the C runtime's text mode),
// and a console shows them in code page 866 itself, given back at the exit.
void prepareOutput() {
  static bool done = false;
  if (done) return;
  done = true;
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  UINT cp = GetConsoleOutputCP();
  if (cp != 0 && cp != 866 && SetConsoleOutputCP(866)) {
    savedOutputCp = cp;
    atexit(restoreOutputCp);
  }
#endif
}

// What conNoWait keeps of the output until the console takes it; with a
// capture's whole display under 200 KB, it holds all of one.
const size_t waitSpace = 256 * 1024;
char* waiting = nullptr;  // waitSpace bytes, from conNoWait on
size_t waitAt = 0, waitEnd = 0;  // waiting[waitAt..waitEnd) is still to go
int noWaitFd = -1;               // the console, written without a wait

void push() {
  while (waitAt < waitEnd) {
    long put = fsWriteNow(noWaitFd, waiting + waitAt, waitEnd - waitAt);
    if (put == 0) return;
    // A reader that has gone or a terminal that hung up takes nothing more.
    if (put < 0) waitAt = waitEnd;
    else waitAt += static_cast<size_t>(put);
  }
  waitAt = waitEnd = 0;
}

// The bytes out to the console: the C library's stream, or after conNoWait
// the queue of what waits.
bool emit(const char* p, size_t n) {
  if (noWaitFd < 0) return fwrite(p, 1, n, stdout) == n;
  if (waitEnd + n > waitSpace && waitAt > 0) {
    memmove(waiting, waiting + waitAt, waitEnd - waitAt);
    waitEnd -= waitAt;
    waitAt = 0;
  }
  size_t room = waitSpace - waitEnd;
  memcpy(waiting + waitEnd, p, n < room ? n : room);
  waitEnd += n < room ? n : room;
  push();
  return true;
}

// Puts n bytes out as a DOS text stream does: "\n" becomes CR LF.
int putText(const char* p, size_t n) {
  prepareOutput();
  int count = 0;
  while (n > 0) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', n));
    size_t run = nl ? static_cast<size_t>(nl - p) : n;
    if (!emit(p, run)) return -1;
    count += static_cast<int>(run);
    if (!nl) break;
    if (!emit("\r\n", 2)) return -1;
    count += 2;
    p += run + 1;
    n -= run + 1;
  }
  return count;
}

}  // namespace

int conPrint(const char* fmt, ...) {
  // A message with a file name in it fits easily; a longer one gets room of
  // its own.
  char text[512];
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  int count = -1;
  if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
    count = putText(text, static_cast<size_t>(n));
  } else if (n >= 0) {
    char* big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (big && vsnprintf(big, static_cast<size_t>(n) + 1, fmt, again) == n) count = putText(big, static_cast<size_t>(n));
    free(big);
  }
  va_end(again);
  return count;
}

int conPuts(const char* text) { return putText(text, strlen(text)); }

void conFlush() {
  if (noWaitFd < 0) fflush(stdout);
  else push();
}

void conWrite(const char* bytes, size_t n) {
  prepareOutput();
  emit(bytes, n);
}

void conNoWait() {
  if (noWaitFd >= 0) return;
  prepareOutput();
  fflush(stdout);
  if (!waiting) waiting = static_cast<char*>(malloc(waitSpace));
  if (waiting) noWaitFd = fsNoWaitFd(fileno(stdout));
}

int conPush() {
  if (noWaitFd >= 0) push();
  return waitAt < waitEnd ? 1 : 0;
}

int conWaitFd() { return waitAt < waitEnd ? noWaitFd : -1; }

void conDrop() { waitAt = waitEnd = 0; }
