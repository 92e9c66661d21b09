// The DOS streams on Windows (streams.h): the C runtime's own text mode.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "streams.h"
#include "streams_system.h"

FILE* streamBinary(int fd, bool reading) {
  _setmode(fd, _O_BINARY);
  return _fdopen(fd, reading ? "rb" : "wb");
}

// Windows has no stream of one's own over a descriptor: a text stream that
// writes is the C runtime's text mode, which writes "\n" as CR LF and
// nothing else; one that reads is a binary stream, and dosGetPiece drops the
// CR bytes and stops at the Ctrl-Z.
FILE* streamText(int fd, bool reading) {
  if (reading) return streamBinary(fd, true);
  _setmode(fd, _O_TEXT);
  return _fdopen(fd, "wt");
}

int dosFd(FILE* f) { return _fileno(f); }

size_t dosGetPiece(char* buf, int limit, FILE* f) {
  // A read that failed ends the input: no later read may come in its place.
  if (ferror(f)) return pieceFailed(f, buf, false);
  size_t n = 0;
  while (static_cast<int>(n) < limit - 1) {
    int c = getc(f);
    if (c == EOF) {
      if (ferror(f)) return pieceFailed(f, buf, true);
      break;
    }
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
