#include "why.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console.h"
#include "console_system.h"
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

namespace {

// The length of the UTF-8 character at p (1 .. 4), 0 when p starts none:
// a stray continuation byte, a lead byte without its continuations, an
// overlong form, a surrogate or a code point past U+10FFFF.
size_t utf8Length(const unsigned char* p) {
  unsigned char b = p[0];
  size_t n = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
  if (n == 0) return b < 0x80 ? 1 : 0;
  unsigned char low = b == 0xe0 ? 0xa0 : b == 0xf0 ? 0x90 : 0x80;
  unsigned char high = b == 0xed ? 0x9f : b == 0xf4 ? 0x8f : 0xbf;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < n; i++)
    if (p[i] < 0x80 || p[i] > 0xbf) return 0;
  return n;
}

}  // namespace

void whyShownIn(const char* text, char* out, size_t size, const ShownSet* set) {
  if (!size) return;
  size_t at = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    char one[16] = {static_cast<char>(*p), 0};
    size_t take = 1;
    if (*p == '\r') strcpy(one, "\\r");
    else if (*p == '\n') strcpy(one, "\\n");
    else if (*p == '\t') strcpy(one, "\\t");
    else if (*p < 0x20 || *p == 0x7f) snprintf(one, sizeof one, "\\x%02x", *p);
    else if (*p >= 0x80 && set && set->utf8) {
      take = utf8Length(p);
      if (take == 0) {
        // A byte of no character: a C1 control to a terminal that takes it so.
        take = 1;
        if (*p <= 0x9f) snprintf(one, sizeof one, "\\x%02x", *p);
      } else if (take == 2 && p[0] == 0xc2 && p[1] <= 0x9f) {
        snprintf(one, sizeof one, "\\xc2\\x%02x", p[1]);
      } else {
        memcpy(one, p, take);
        one[take] = 0;
      }
    } else if (*p >= 0x80 && *p <= 0x9f && set && set->c1[*p - 0x80]) {
      snprintf(one, sizeof one, "\\x%02x", *p);
    }
    size_t n = strlen(one);
    if (at + n >= size) break;
    memcpy(out + at, one, n);
    at += n;
    p += take;
  }
  out[at] = 0;
}

void whyShown(const char* text, char* out, size_t size) {
  // Asked of the system only for a text that has such bytes, and once.
  static int asked = 0;
  static const ShownSet* set = nullptr;
  for (const char* p = text; *p && !asked; p++)
    if (static_cast<unsigned char>(*p) >= 0x80) {
      set = conSystemShownSet();
      asked = 1;
    }
  whyShownIn(text, out, size, set);
}

int whyOnScreen() { return isatty(fileno(stderr)) ? 1 : 0; }

int whyStatus(int status, const char* kept) {
  if (conAllWritten()) return status;
  whyErrno(tr("standard output"), errno, status == 0 ? kept : nullptr);
  return 1;
}
