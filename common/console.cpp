#include "console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console_system.h"
#include "fsys.h"

namespace {

// The table the console shows the texts with, null for their own bytes;
// asked of the system once, before the first byte goes out.
const CharsetTable* shownAs() {
  static bool started = false;
  static const CharsetTable* table = nullptr;
  if (!started) {
    started = true;
    table = conSystemStart();
  }
  return table;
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

// The bytes to standard output as they are: through the C library's stream,
// or after conNoWait into the queue of what waits.
int putRaw(const char* p, size_t n) {
  if (noWaitFd < 0) return fwrite(p, 1, n, stdout) == n ? static_cast<int>(n) : -1;
  if (waitEnd + n > waitSpace && waitAt > 0) {
    memmove(waiting, waiting + waitAt, waitEnd - waitAt);
    waitEnd -= waitAt;
    waitAt = 0;
  }
  size_t room = waitSpace - waitEnd;
  memcpy(waiting + waitEnd, p, n < room ? n : room);
  waitEnd += n < room ? n : room;
  push();
  return static_cast<int>(n);
}

// Puts n bytes out, each byte 0x80..0xFF as `table` shows it (when there is
// one) and "\n" as CR LF (when `dosLines`), a DOS text stream's way.
int putText(const char* p, size_t n, bool dosLines, const CharsetTable* table) {
  if (!dosLines && !table) return putRaw(p, n);
  // A capture's screen is hex digits and blanks: with nothing to change,
  // the bytes go out as they stand, without a copy.
  if (!dosLines) {
    size_t plain = 0;
    for (uint64_t word; plain + 8 <= n; plain += 8) {
      memcpy(&word, p + plain, 8);
      if (word & 0x8080808080808080u) break;
    }
    while (plain < n && static_cast<unsigned char>(p[plain]) < 0x80) plain++;
    if (plain == n) return putRaw(p, n);
  }
  // A piece at a time: each byte grows to 4 at most.
  const size_t piece = 256;
  char out[4 * piece];
  int count = 0;
  while (n > 0) {
    size_t take = n < piece ? n : piece;
    size_t len = 0;
    for (size_t i = 0; i < take; i++) {
      unsigned char b = static_cast<unsigned char>(p[i]);
      if (b == '\n' && dosLines) {
        out[len++] = '\r';
        out[len++] = '\n';
      } else if (b >= 0x80 && table) {
        memcpy(out + len, table->bytes[b - 0x80], table->len[b - 0x80]);
        len += table->len[b - 0x80];
      } else {
        out[len++] = static_cast<char>(b);
      }
    }
    if (putRaw(out, len) < 0) return -1;
    count += static_cast<int>(len);
    p += take;
    n -= take;
  }
  return count;
}

// A format's literal text as the console shows it, its conversions as they
// stand: into `room` (size bytes) when it fits, else into memory the caller
// frees. Null when there is no memory for it.
char* shownFormat(const char* fmt, const CharsetTable* table, char* room, size_t size) {
  size_t n = strlen(fmt);
  char* out = 4 * n + 1 <= size ? room : static_cast<char*>(malloc(4 * n + 1));
  if (!out) return nullptr;
  size_t len = 0;
  for (const char* p = fmt; *p; p++) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b >= 0x80) {
      memcpy(out + len, table->bytes[b - 0x80], table->len[b - 0x80]);
      len += table->len[b - 0x80];
    } else {
      out[len++] = static_cast<char>(b);
    }
  }
  out[len] = 0;
  return out;
}

}  // namespace

int conIsUtf8() { return shownAs() && shownAs()->utf8 ? 1 : 0; }

int conIsScreen() { return conSystemScreen(); }

// The format is the caller's, checked by the compiler at each call; only its
// literal text changes here, never a conversion, so the arguments still fit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int conPrint(const char* fmt, ...) {
  const CharsetTable* table = shownAs();
  char fmtRoom[1024];
  const char* shownFmt = fmt;
  if (table) {
    // No memory for the converted format: the texts' own bytes, all of them.
    if (char* f = shownFormat(fmt, table, fmtRoom, sizeof fmtRoom)) shownFmt = f;
  }
  // A message with a file name in it fits easily; a longer one gets room of
  // its own.
  char text[512];
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = vsnprintf(text, sizeof text, shownFmt, ap);
  va_end(ap);
  int count = -1;
  if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
    count = putText(text, static_cast<size_t>(n), true, nullptr);
  } else if (n >= 0) {
    char* big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (big && vsnprintf(big, static_cast<size_t>(n) + 1, shownFmt, again) == n)
      count = putText(big, static_cast<size_t>(n), true, nullptr);
    free(big);
  }
  va_end(again);
  if (shownFmt != fmt && shownFmt != fmtRoom) free(const_cast<char*>(shownFmt));
  return count;
}
#pragma GCC diagnostic pop

int conPuts(const char* text) { return putText(text, strlen(text), true, shownAs()); }

void conFlush() {
  if (noWaitFd < 0) fflush(stdout);
  else push();
}

void conWrite(const char* bytes, size_t n) { putText(bytes, n, false, shownAs()); }

void conNoWait() {
  if (noWaitFd >= 0) return;
  shownAs();  // standard output made ready first, as for any output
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
