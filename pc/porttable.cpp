#include "porttable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fsys.h"

namespace {

// No table of four ports and their comments is anywhere near this; a file
// that is must be something else.
const long long tableMax = 1 << 20;

bool blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameWord(const char* p, size_t n, const char* word) {
  if (strlen(word) != n) return false;
  for (size_t i = 0; i < n; i++)
    if (lower(p[i]) != word[i]) return false;
  return true;
}

// One line, its line end and comment already cut and its blanks trimmed.
// 1 when it names a port, put into *t; 0 with `reason` when it is wrong.
int parseLine(const char* p, size_t n, int line, PortTable* t, char* reason, size_t room) {
  size_t name = 0;
  while (name < n && !blank(p[name]) && p[name] != '=') name++;
  int com = 0;
  if (name == 4 && sameWord(p, 3, "com") && p[3] >= '1' && p[3] <= '4') com = p[3] - '0';
  if (!com) {
    if (name > 3 && sameWord(p, 3, "com"))
      snprintf(reason, room, "no port %.*s (the table has COM1 .. COM4)", static_cast<int>(name), p);
    else
      snprintf(reason, room, "\"%.*s\" is not COM1 .. COM4", static_cast<int>(name > 40 ? 40 : name), p);
    return 0;
  }
  size_t at = name;
  while (at < n && blank(p[at])) at++;
  if (at == n || p[at] != '=') {
    snprintf(reason, room, "no \"=\" after COM%d", com);
    return 0;
  }
  at++;
  while (at < n && blank(p[at])) at++;
  if (at == n) {
    snprintf(reason, room, "nothing after \"=\" for COM%d (a device, or none)", com);
    return 0;
  }
  PortEntry& e = t->com[com - 1];
  if (e.line) {
    snprintf(reason, room, "COM%d a second time (first on line %d)", com, e.line);
    return 0;
  }
  e.line = line;
  e.none = sameWord(p + at, n - at, "none");
  if (!e.none) {
    memcpy(e.device, p + at, n - at);
    e.device[n - at] = 0;
  }
  return 1;
}

}  // namespace

int portTableParse(const char* text, size_t n, PortTable* t, int* errLine, char* reason, size_t room) {
  *t = PortTable();
  int line = 0;
  for (size_t start = 0; start < n;) {
    line++;
    const char* p = text + start;
    const char* nl = static_cast<const char*>(memchr(p, '\n', n - start));
    size_t len = nl ? static_cast<size_t>(nl - p) : n - start;
    start += len + (nl ? 1 : 0);
    if (len && p[len - 1] == '\r') len--;
    *errLine = line;
    if (len > portLineMax) {
      snprintf(reason, room, "longer than %zu bytes", portLineMax);
      return 0;
    }
    if (memchr(p, 0, len)) {
      snprintf(reason, room, "a NUL byte (the table is text)");
      return 0;
    }
    const char* hash = static_cast<const char*>(memchr(p, '#', len));
    if (hash) len = static_cast<size_t>(hash - p);
    while (len && blank(*p)) p++, len--;
    while (len && blank(p[len - 1])) len--;
    if (len && !parseLine(p, len, line, t, reason, room)) return 0;
  }
  *errLine = 0;
  return 1;
}

int portTableRead(const char* path, PortTable* t, char* error, size_t room) {
  *t = PortTable();
  unsigned mode = 0;
  int kind = fsKind(path, &mode);
  if (kind == 0) return 1;
  if (kind < 0) {
    snprintf(error, room, "%s: not a regular file", path);
    return 0;
  }
  int fd = fsOpenRegular(path, nullptr);
  if (fd < 0) {
    int e = errno;
    snprintf(error, room, "%s: %s", path, e ? strerror(e) : "cannot be read");
    return 0;
  }
  long long size = static_cast<long long>(fsLength(fd));
  if (size > tableMax) {
    fsClose(fd);
    snprintf(error, room, "%s: larger than any table of ports (%lld bytes)", path, size);
    return 0;
  }
  char* text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  long long got = 0;
  while (text && got < size) {
    long r = fsReadAt(fd, text + got, static_cast<size_t>(size - got), got);
    if (r <= 0) {
      int e = r < 0 ? errno : 0;
      fsClose(fd);
      free(text);
      snprintf(error, room, "%s: %s", path, e ? strerror(e) : "it shrank while it was read");
      return 0;
    }
    got += r;
  }
  fsClose(fd);
  if (!text) {
    snprintf(error, room, "%s: %s", path, strerror(ENOMEM));
    return 0;
  }
  int line = 0;
  char reason[256];
  int ok = portTableParse(text, static_cast<size_t>(size), t, &line, reason, sizeof reason);
  free(text);
  if (!ok) snprintf(error, room, "%s:%d: %s", path, line, reason);
  return ok;
}

int portsFind(const char* const* tables, int n, const char* const builtIn[4], Ports* p) {
  *p = Ports();
  bool set[4] = {};
  static PortTable t;  // four devices' room: not for the stack of a small program
  for (int i = 0; i < n; i++) {
    if (!tables[i]) continue;
    if (!portTableRead(tables[i], &t, p->broken, sizeof p->broken)) {
      for (PortSource& s : p->com) s = PortSource();
      return 0;
    }
    for (int com = 0; com < 4; com++) {
      const PortEntry& e = t.com[com];
      if (set[com] || !e.line) continue;
      set[com] = true;
      PortSource& s = p->com[com];
      s.none = e.none;
      memcpy(s.device, e.device, sizeof s.device);
      snprintf(s.from, sizeof s.from, "%s:%d", tables[i], e.line);
    }
  }
  for (int com = 0; com < 4; com++) {
    if (set[com]) continue;
    PortSource& s = p->com[com];
    snprintf(s.device, sizeof s.device, "%s", builtIn[com]);
    snprintf(s.from, sizeof s.from, "built in");
  }
  return 1;
}

void portsDescribe(const Ports& p, int index, char* text, size_t size) {
  const PortSource& s = p.com[index];
  const char* comma = strcmp(s.from, "built in") == 0 ? ", " : ", from ";
  snprintf(text, size, "COM%d is %s%s%s", index + 1, s.none ? "none" : s.device, comma, s.from);
}
