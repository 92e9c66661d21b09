#include "streams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifdef _WIN32

// Windows has no stream of one's own over a descriptor: a text stream that
// writes is the C runtime's text mode, which writes "\n" as CR LF and
// nothing else; one that reads is a binary stream, and dosGetPiece drops the
// CR bytes and stops at the Ctrl-Z.
FILE* dosOpen(const char* name, const char* mode) {
  if (strcmp(mode, "rb") == 0 || strcmp(mode, "wb") == 0 || strcmp(mode, "wt") == 0) return fopen(name, mode);
  if (strcmp(mode, "rt") == 0) return fopen(name, "rb");
  errno = EINVAL;
  return nullptr;
}

FILE* dosFdOpen(int fd, const char* mode) {
  bool writeText = strcmp(mode, "wt") == 0;
  if (!writeText && strcmp(mode, "rt") != 0 && strcmp(mode, "rb") != 0 && strcmp(mode, "wb") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  _setmode(fd, writeText ? _O_TEXT : _O_BINARY);
  return _fdopen(fd, writeText ? "wt" : mode[0] == 'r' ? "rb" : "wb");
}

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
  int ended;    // a Ctrl-Z was met: the input ends there
  int writing;  // the stream writes a file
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

int writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return 1;
}

ssize_t textWrite(void* cookie, const char* buf, size_t size) {
  TextFile* t = static_cast<TextFile*>(cookie);
  char out[8192];
  size_t n = 0;
  for (size_t i = 0; i < size; i++) {
    if (n + 2 > sizeof out) {
      if (!writeAll(t->fd, out, n)) return -1;
      n = 0;
    }
    if (buf[i] == '\n') out[n++] = '\r';
    out[n++] = buf[i];
  }
  if (!writeAll(t->fd, out, n)) return -1;
  return static_cast<ssize_t>(size);
}

int textClose(void* cookie) {
  TextFile* t = static_cast<TextFile*>(cookie);
  // A text file is written to replace something the user had: it is only
  // done once it is on the disk. (fsync does not apply to pipes and the like.)
  int r = 0;
  if (t->writing && fsync(t->fd) != 0 && errno != EINVAL && errno != EROFS) r = -1;
  if (close(t->fd) != 0) r = -1;
  free(t);
  return r;
}

FILE* textStream(int fd, bool reading) {
  TextFile* t = static_cast<TextFile*>(malloc(sizeof(TextFile)));
  if (!t) {
    errno = ENOMEM;
    return nullptr;
  }
  *t = TextFile{fd, 0, reading ? 0 : 1};
  cookie_io_functions_t io{};
  io.read = reading ? textRead : nullptr;
  io.write = reading ? nullptr : textWrite;
  io.close = textClose;
  FILE* f = fopencookie(t, reading ? "r" : "w", io);
  if (!f) free(t);
  return f;
}

}  // namespace

FILE* dosOpen(const char* name, const char* mode) {
  if (strcmp(mode, "rb") == 0 || strcmp(mode, "wb") == 0) return fopen(name, mode);
  bool reading = strcmp(mode, "rt") == 0;
  if (!reading && strcmp(mode, "wt") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = reading ? open(name, O_RDONLY | O_CLOEXEC) : open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = textStream(fd, reading);
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

FILE* dosFdOpen(int fd, const char* mode) {
  if (strcmp(mode, "rb") == 0 || strcmp(mode, "wb") == 0) return fdopen(fd, mode[0] == 'r' ? "r" : "w");
  if (strcmp(mode, "rt") != 0 && strcmp(mode, "wt") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  return textStream(fd, mode[0] == 'r');
}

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

int dosLineRest(const char* piece, size_t len) {
  return len == static_cast<size_t>(dosLineLimit - 1) && piece[len - 1] != '\n';
}
