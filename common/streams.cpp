#include "streams.h"

#include <cerrno>

#include "fsys.h"
#include "streams_system.h"

// What is the same on both systems; each system's streams are its own file
// (streams_system.h).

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
  return text ? streamText(fd, reading) : streamBinary(fd, reading);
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

namespace {
// The stream whose read failed last and that read's errno: a program reads
// one stream at a time, and its reason comes after other calls.
FILE* failedStream = nullptr;
int failedErrno = 0;
}  // namespace

size_t pieceFailed(FILE* f, char* buf, bool now) {
  if (now) {
    failedStream = f;
    failedErrno = errno ? errno : EIO;
  }
  buf[0] = 0;
  errno = f == failedStream ? failedErrno : EIO;
  return 0;
}

int dosLineRest(const char* piece, size_t len) {
  return len == static_cast<size_t>(dosLineLimit - 1) && piece[len - 1] != '\n';
}
