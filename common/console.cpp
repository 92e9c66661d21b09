#include "console.h"

#include <cerrno>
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

// What conNoWait keeps of an output until it takes it, written as it takes
// it. With a capture's whole display under 200 KB, the console's holds all
// of one; standard error's, many lines.
struct Queue {
  size_t space;
  char* bytes = nullptr;           // space bytes, from conNoWait on
  size_t at = 0, end = 0;          // bytes[at..end) is still to go
  int fd = -1;                     // the output, written without a wait
};
Queue screen{256 * 1024}, errors{16 * 1024};
Queue* const queues[] = {&screen, &errors};

// The last byte standard output was given: a line on standard error, when
// that is the same terminal, starts a row of its own after one cut short.
char lastOut = '\n';

// How many characters the status row shown last holds; 0 when none is.
size_t statusShown = 0;

// The reason of the first write to standard output that failed; 0 while
// none has.
int outFailed = 0;

void outFailedWith(int err) {
  if (!outFailed) outFailed = err ? err : EIO;
}

// The C library's buffer of standard output pushed out, a failure kept.
void flushOut() {
  if (fflush(stdout) != 0) outFailedWith(errno);
}

void push(Queue& q) {
  while (q.at < q.end) {
    long put = fsWriteNow(q.fd, q.bytes + q.at, q.end - q.at);
    if (put == 0) return;
    // A reader that has gone or a terminal that hung up takes nothing more.
    // One that has gone took what it wanted ("sercap1 -d | head"): that
    // is no failure; a write that failed is.
    if (put < 0) {
      if (&q == &screen && errno != EPIPE) outFailedWith(errno);
      q.at = q.end;
    }
    else q.at += static_cast<size_t>(put);
  }
  q.at = q.end = 0;
}

// Into the queue, what does not fit dropped; then out as far as it goes.
void enqueue(Queue& q, const char* p, size_t n) {
  if (q.end + n > q.space && q.at > 0) {
    memmove(q.bytes, q.bytes + q.at, q.end - q.at);
    q.end -= q.at;
    q.at = 0;
  }
  size_t room = q.space - q.end;
  memcpy(q.bytes + q.end, p, n < room ? n : room);
  q.end += n < room ? n : room;
  push(q);
}

void clearStatus();
bool errorsOnScreen();

// The bytes to standard output as they are: through the C library's stream,
// or after conNoWait into the queue of what waits. A status row on the same
// terminal gives way to them first.
int putRaw(const char* p, size_t n) {
  if (statusShown && errorsOnScreen()) clearStatus();
  if (n) lastOut = p[n - 1];
  if (screen.fd < 0) {
    if (fwrite(p, 1, n, stdout) == n) return static_cast<int>(n);
    outFailedWith(errno);
    return -1;
  }
  enqueue(screen, p, n);
  return static_cast<int>(n);
}

// Whether standard error is the very terminal standard output is (0 no, 1
// yes), asked once.
bool errorsOnScreen() {
  static int same = -1;
  if (same < 0) same = conSystemSameTerminal(1, 2);
  return same == 1;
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
  if (screen.fd < 0) flushOut();
  else push(screen);
}

void conWrite(const char* bytes, size_t n) { putText(bytes, n, false, shownAs()); }

namespace {

// Bytes for standard error that leave the cursor where the console's own
// row is (a status row's): where conError's lines go, lastOut as it was.
void errorBytes(const char* p, size_t n) {
  bool onScreen = errorsOnScreen();
  if (onScreen && screen.fd >= 0) {
    enqueue(screen, p, n);
    return;
  }
  if (onScreen) flushOut();
  if (errors.fd >= 0) {
    enqueue(errors, p, n);
    return;
  }
  fwrite(p, 1, n, stderr);
  fflush(stderr);
}

// The status row blanked, the cursor at its start.
void clearStatus() {
  if (!statusShown) return;
  char blank[conStatusMax + 2];
  blank[0] = '\r';
  memset(blank + 1, ' ', statusShown);
  blank[statusShown + 1] = '\r';
  errorBytes(blank, statusShown + 2);
  statusShown = 0;
}

}  // namespace

void conStatus(const char* text, size_t n) {
  if (n > conStatusMax) n = conStatusMax;
  char row[conStatusMax + 1];
  row[0] = '\r';
  memcpy(row + 1, text, n);
  size_t len = n;
  if (len < statusShown) {
    memset(row + 1 + len, ' ', statusShown - len);
    len = statusShown;
  }
  errorBytes(row, len + 1);
  statusShown = len;
}

void conStatusEnd() { clearStatus(); }

void conError(const char* line, size_t n) {
  clearStatus();
  bool onScreen = errorsOnScreen();
  // A row the console left cut short is ended first, so the line is read
  // on a row of its own.
  bool cut = onScreen && lastOut != '\n' && lastOut != '\r';
  if (onScreen && screen.fd >= 0) {
    // In the screen's own queue: in order with what it shows.
    if (cut) putRaw("\r\n", 2);
    putRaw(line, n);
    return;
  }
  if (onScreen) flushOut();
  if (cut) lastOut = '\n';
  if (errors.fd >= 0) {
    if (cut) enqueue(errors, "\r\n", 2);
    enqueue(errors, line, n);
    return;
  }
  if (cut) fwrite("\r\n", 1, 2, stderr);
  fwrite(line, 1, n, stderr);
  fflush(stderr);
}

void conNoWait() {
  if (screen.fd >= 0) return;
  shownAs();  // standard output made ready first, as for any output
  flushOut();
  fflush(stderr);
  for (Queue* q : queues) {
    if (!q->bytes) q->bytes = static_cast<char*>(malloc(q->space));
    if (q->bytes) q->fd = fsNoWaitFd(q == &screen ? fileno(stdout) : fileno(stderr));
  }
}

// Still to go: in the queue, or taken and not yet handed to the system.
bool waits(const Queue& q) { return q.at < q.end || (q.fd >= 0 && fsWritePending(q.fd)); }

int conPush() {
  int any = 0;
  for (Queue* q : queues) {
    if (q->fd >= 0) push(*q);
    if (waits(*q)) any = 1;
  }
  return any;
}

int conWaitFds(int fds[2]) {
  int n = 0;
  for (Queue* q : queues)
    if (waits(*q)) fds[n++] = q->fd;
  return n;
}

void conDrop() {
  for (Queue* q : queues) q->at = q->end = 0;
}

int conAllWritten() {
  flushOut();
  if (ferror(stdout)) outFailedWith(EIO);
  if (!outFailed) return 1;
  errno = outFailed;
  return 0;
}
