#include "why.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console.h"
#include "intl.h"

namespace {
// After whyProgram this points into the caller's string, which must stay alive.
const char* program = "exchtools";

const char* lastComponent(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  // A path ending in a separator, such as "a/b/", leaves base at the zero, so the whole path is
  // returned.
  return *base ? base : path;
}

void sayLine(const char* name, const char* reason, const char* hint) {
  char line[1024];
  int n;
  if (name && hint)
    n = snprintf(line, sizeof line, "%s: %s: %s (%s)\n", program, name, reason, hint);
  else if (name)
    n = snprintf(line, sizeof line, "%s: %s: %s\n", program, name, reason);
  else if (hint)
    n = snprintf(line, sizeof line, "%s: %s (%s)\n", program, reason, hint);
  else
    n = snprintf(line, sizeof line, "%s: %s\n", program, reason);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (len) line[len - 1] = 0;  // its line end, or what did not fit
  // A name may hold anything (a device's name with a CR, a path with an
  // escape sequence): the terminal is shown what it is, not told to act.
  char shown[sizeof line * 4 + 2];
  whyShown(line, shown, sizeof shown - 1);
  len = strlen(shown);
  shown[len++] = '\n';
  conError(shown, len);
}
}  // namespace

void whyProgram(const char* name) {
  if (name && *name) program = lastComponent(name);
}

void why(const char* name, const char* reason) { sayLine(name, tr(reason), nullptr); }

void whyErrno(const char* name, int err, const char* hint) {
  int saved = errno;
  // The hint first: the first lookup sets the language of strerror's words too.
  const char* said = tr(hint);
  sayLine(name, trError(err), said);
  errno = saved;
}

void whyShown(const char* text, char* out, size_t size) {
  if (!size) return;
  size_t at = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    char one[5] = {static_cast<char>(*p), 0};
    if (*p == '\r') strcpy(one, "\\r");
    else if (*p == '\n') strcpy(one, "\\n");
    else if (*p == '\t') strcpy(one, "\\t");
    else if (*p < 0x20 || *p == 0x7f) snprintf(one, sizeof one, "\\x%02x", *p);
    size_t n = strlen(one);
    if (at + n >= size) break;
    memcpy(out + at, one, n);
    at += n;
  }
  out[at] = 0;
}

int whyOnScreen() { return isatty(fileno(stderr)) ? 1 : 0; }

int whyStatus(int status, const char* kept) {
  if (conAllWritten()) return status;
  whyErrno(tr("standard output"), errno, status == 0 ? kept : nullptr);
  return 1;
}
