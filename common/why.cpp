#include "why.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console.h"
#include "intl.h"

namespace {
const char* program = "exchtools";

const char* lastComponent(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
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
  if (len && line[len - 1] != '\n') line[len - 1] = '\n';  // cut short, still a line
  conError(line, len);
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
  sayLine(name, strerror(err), said);
  errno = saved;
}

int whyOnScreen() { return isatty(fileno(stderr)) ? 1 : 0; }
