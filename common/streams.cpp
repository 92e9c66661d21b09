#include "streams.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "fsys.h"

// Each system's streams first (textStream, binaryStream, dosFd,
// dosGetPiece), then what is the same on both.
#ifdef _WIN32

namespace {

FILE* binaryStream(int fd, bool reading) {
  _setmode(fd, _O_BINARY);
  return _fdopen(fd, reading ? "rb" : "wb");
}

// Windows has no stream of one's own over a descriptor: a text stream that
// writes is the C runtime's text mode, which writes "\n" as CR LF and
// nothing else; one that reads is a binary stream, and dosGetPiece drops the
// CR bytes and stops at the Ctrl-Z.
FILE* textStream(int fd, bool reading) {
  if (reading) return binaryStream(fd, true);
  _setmode(fd, _O_TEXT);
  return _fdopen(fd, "wt");
}

}  // namespace

int dosFd(FILE* f) { return _fileno(f); }

size_t dosGetPiece(char* buf, int limit, FILE* f) {
  size_t n = 0;
  while (static_cast<int>(n) < limit - 1) {
    int c = getc(f);
    if (c == EOF) break;
    if (c == '\r') continue;
    if (c == 26) {
      // It stays the next character, so the input ends here for every read.
      ungetc(c, f);
      break;
    }
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = 0;
  return n;
}

#else

namespace {

// The text stream is a stdio stream of its own whose reads and writes pass
// through these functions on their way to the file descriptor.
struct TextFile {
  int fd;
  int ended;  // a Ctrl-Z was met: the input ends there
};

ssize_t textRead(void* cookie, char* buf, size_t size) {
  TextFile* t = static_cast<TextFile*>(cookie);
  while (!t->ended) {
    ssize_t got = read(t->fd, buf, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got;
    size_t kept = 0;
    for (ssize_t i = 0; i < got; i++) {
      if (buf[i] == 26) {
        t->ended = 1;
        break;
      }
      if (buf[i] != '\r') buf[kept++] = buf[i];
    }
    if (kept > 0) return static_cast<ssize_t>(kept);
  }
  return 0;
}

ssize_t textWrite(void* cookie, const char* buf, size_t size) {
  TextFile* t = static_cast<TextFile*>(cookie);
  char out[8192];
  size_t n = 0;
  for (size_t i = 0; i < size; i++) {
    if (n + 2 > sizeof out) {
      if (fsWrite(t->fd, out, n) != n) return -1;
      n = 0;
    }
    if (buf[i] == '\n') out[n++] = '\r';
    out[n++] = buf[i];
  }
  if (fsWrite(t->fd, out, n) != n) return -1;
  return static_cast<ssize_t>(size);
}

int textClose(void* cookie) {
  TextFile* t = static_cast<TextFile*>(cookie);
  int r = fsClose(t->fd) ? 0 : -1;
  free(t);
  return r;
}

FILE* textStream(int fd, bool reading) {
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

FILE* binaryStream(int fd, bool reading) { return fdopen(fd, reading ? "r" : "w"); }

}  // namespace

int dosFd(FILE* f) { return fileno(f); }

size_t dosGetPiece(char* buf, int limit, FILE* f) {
  size_t n = 0;
  while (static_cast<int>(n) < limit - 1) {
    int c = getc(f);
    if (c == EOF) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = 0;
  return n;
}

#endif

namespace {

// One of the four modes, "rt", "wt", "rb", "wb": 1 with *reading and *text
// told; 0 (errno EINVAL) for any other.
int modeOf(const char* mode, bool* reading, bool* text) {
  if ((mode[0] != 'r' && mode[0] != 'w') || (mode[1] != 't' && mode[1] != 'b') || mode[2] != 0) {
    errno = EINVAL;
    return 0;
  }
  *reading = mode[0] == 'r';
  *text = mode[1] == 't';
  return 1;
}

}  // namespace

FILE* dosFdOpen(int fd, const char* mode) {
  bool reading, text;
  if (!modeOf(mode, &reading, &text)) return nullptr;
  return text ? textStream(fd, reading) : binaryStream(fd, reading);
}

FILE* dosOpen(const char* name, const char* mode) {
  bool reading, text;
  if (!modeOf(mode, &reading, &text)) return nullptr;
  int fd = reading ? fsOpenRegular(name, nullptr) : fsOpenWrite(name);
  if (fd < 0) return nullptr;
  FILE* f = dosFdOpen(fd, mode);
  if (!f) {
    int e = errno;
    fsClose(fd);
    errno = e;
  }
  return f;
}

int dosLineRest(const char* piece, size_t len) {
  return len == static_cast<size_t>(dosLineLimit - 1) && piece[len - 1] != '\n';
}
