// The DOS streams on Linux (streams.h): a text stream is a stdio stream of
// its own (fopencookie) that makes and drops the CR bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fsys.h"
#include "retry_linux.h"
#include "streams.h"
#include "streams_system.h"

namespace {

// What a write of the stream turns into at most: every byte of a full
// buffer (BUFSIZ) a line end, each of which takes two bytes. A buffer the
// stream hands on thus leaves in one write.
const size_t textOutSpace = 2 * BUFSIZ;

// Where a write's text takes its CR bytes on its way out. One for every
// stream: each write is out of it before it returns, and the programs write
// their text streams from one thread. (Its pages are touched only as far as
// a write fills it.)
char textOut[textOutSpace];

// The text stream is a stdio stream of its own whose reads and writes pass
// through these functions on their way to the file descriptor.
struct TextFile {
  int fd;
  int ended;  // a Ctrl-Z was met: the input ends there
};

// The bytes that were read, each CR dropped: the runs between them move up.
size_t dropCr(char* buf, size_t n) {
  char* cr = static_cast<char*>(memchr(buf, '\r', n));
  if (!cr) return n;
  char* end = buf + n;
  size_t kept = static_cast<size_t>(cr - buf);
  for (char* p = cr + 1; p < end;) {
    char* next = static_cast<char*>(memchr(p, '\r', static_cast<size_t>(end - p)));
    char* runEnd = next ? next : end;
    memmove(buf + kept, p, static_cast<size_t>(runEnd - p));
    kept += static_cast<size_t>(runEnd - p);
    p = runEnd + 1;
  }
  return kept;
}

ssize_t textRead(void* cookie, char* buf, size_t size) {
  TextFile* t = static_cast<TextFile*>(cookie);
  while (!t->ended) {
    ssize_t got = again([&] { return read(t->fd, buf, size); });
    if (got <= 0) return got;
    size_t n = static_cast<size_t>(got);
    if (const char* z = static_cast<const char*>(memchr(buf, 26, n))) {
      t->ended = 1;
      n = static_cast<size_t>(z - buf);
    }
    n = dropCr(buf, n);
    if (n > 0) return static_cast<ssize_t>(n);
  }
  return 0;
}

// The bytes into textOut (`*held` of it used), which goes to the file
// whenever it is full. 0 when a write failed.
bool textPut(int fd, size_t* held, const char* p, size_t n) {
  while (n > 0) {
    if (*held == textOutSpace) {
      if (fsWrite(fd, textOut, *held) != *held) return false;
      *held = 0;
    }
    size_t take = n < textOutSpace - *held ? n : textOutSpace - *held;
    memcpy(textOut + *held, p, take);
    *held += take;
    p += take;
    n -= take;
  }
  return true;
}

// The text between two line ends goes as one piece, each "\n" as CR LF.
ssize_t textWrite(void* cookie, const char* buf, size_t size) {
  TextFile* t = static_cast<TextFile*>(cookie);
  size_t held = 0;
  const char* end = buf + size;
  for (const char* p = buf; p < end;) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* runEnd = lf ? lf : end;
    if (!textPut(t->fd, &held, p, static_cast<size_t>(runEnd - p))) return -1;
    if (!lf) break;
    if (!textPut(t->fd, &held, "\r\n", 2)) return -1;
    p = lf + 1;
  }
  if (fsWrite(t->fd, textOut, held) != held) return -1;
  return static_cast<ssize_t>(size);
}

int textClose(void* cookie) {
  TextFile* t = static_cast<TextFile*>(cookie);
  int r = fsClose(t->fd) ? 0 : -1;
  free(t);
  return r;
}

}  // namespace

FILE* streamText(int fd, bool reading) {
  TextFile* t = static_cast<TextFile*>(malloc(sizeof(TextFile)));
  if (!t) {
    errno = ENOMEM;
    return nullptr;
  }
  *t = TextFile{fd, 0};
  cookie_io_functions_t io{};
  io.read = reading ? textRead : nullptr;
  io.write = reading ? nullptr : textWrite;
  io.close = textClose;
  FILE* f = fopencookie(t, reading ? "r" : "w", io);
  if (!f) free(t);
  return f;
}

FILE* streamBinary(int fd, bool reading) { return fdopen(fd, reading ? "r" : "w"); }


int dosFd(FILE* f) { return fileno(f); }

// A stream is read by one thread at a time: no lock is taken for each byte.
size_t dosGetPiece(char* buf, int limit, FILE* f) {
  size_t n = 0;
  while (static_cast<int>(n) < limit - 1) {
    int c = getc_unlocked(f);
    if (c == EOF) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = 0;
  return n;
}
