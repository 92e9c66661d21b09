/*
 * Reads, checks and edits the text tables that give COM1 to COM4 their devices, and merges several
 * such tables with the built-in devices. portLineAt cuts the text into lines for both
 * portTableParse and portTableEdit, so the two agree on where a line and its comment end. A read
 * goes from portTableText through portTableParse to portsFind, where the first table that names a
 * port wins. Failures come back as 0 with a text for the user, while a table that does not exist
 * counts as an empty one.
 */
#include "porttable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fsys.h"
#include "intl.h"
#include "why.h"

namespace {

// No table of four ports and their comments is anywhere near this; a file
// that is must be something else.
const long long tableMax = 1 << 20;

bool blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `p` is folded to lower case, so `word` must be given in lower case already.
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
  int com = portNamed(p, name);
  if (!com) {
    // "COM5" and "com10" get the message about the port's number; "COM" alone or any other word
    // gets the one below, cut to 40 characters.
    if (name > 3 && sameWord(p, 3, "com"))
      snprintf(reason, room, tr("no port %.*s (the table has COM1 .. COM4)"), static_cast<int>(name), p);
    else
      snprintf(reason, room, tr("\"%.*s\" is not COM1 .. COM4"), static_cast<int>(name > 40 ? 40 : name), p);
    return 0;
  }
  size_t at = name;
  while (at < n && blank(p[at])) at++;
  if (at == n || p[at] != '=') {
    snprintf(reason, room, tr("no \"=\" after COM%d"), com);
    return 0;
  }
  at++;
  while (at < n && blank(p[at])) at++;
  if (at == n) {
    snprintf(reason, room, tr("nothing after \"=\" for COM%d (a device, or none)"), com);
    return 0;
  }
  // Lines count from 1, so a nonzero e.line marks a port as named already, also when it was given
  // as none.
  PortEntry& e = t->com[com - 1];
  if (e.line) {
    snprintf(reason, room, tr("COM%d a second time (first on line %d)"), com, e.line);
    return 0;
  }
  e.line = line;
  e.none = sameWord(p + at, n - at, "none");
  if (!e.none) {
    // The rest of the line is the device, blanks inside it included. There is no length check
    // here: portTableParse must have refused lines over portLineMax before.
    memcpy(e.device, p + at, n - at);
    e.device[n - at] = 0;
  }
  return 1;
}

}  // namespace

// The length is tested first, so "COM10" gives 0 and p[3] is read only when it exists.
int portNamed(const char* p, size_t n) {
  return n == 4 && sameWord(p, 3, "com") && p[3] >= '1' && p[3] <= '4' ? p[3] - '0' : 0;
}

// Needs at < n. "COM1 = x\r\n" gives length 8 and end 2. As start + length + end is the next
// line's start and always lies past `at`, the callers' loops come to an end.
void portLineAt(const char* text, size_t n, size_t at, PortLine* l) {
  const char* p = text + at;
  const char* nl = static_cast<const char*>(memchr(p, '\n', n - at));
  l->start = at;
  l->length = nl ? static_cast<size_t>(nl - p) : n - at;
  l->end = nl ? 1 : 0;
  // CR LF; a bare CR only where it ends the text, as an editor that saved
  // the last line so would mean it: anywhere else a CR is the line's own.
  if (l->length && p[l->length - 1] == '\r') l->length--, l->end++;
  const char* hash = static_cast<const char*>(memchr(p, '#', l->length));
  l->comment = hash ? static_cast<size_t>(hash - p) : l->length;
  size_t word = 0;
  while (word < l->comment && blank(p[word])) word++;
  size_t name = word;
  while (name < l->comment && !blank(p[name]) && p[name] != '=') name++;
  l->com = portNamed(p + word, name - word);
}

int portTableParse(const char* text, size_t n, PortTable* t, int* errLine, char* reason, size_t room) {
  *t = PortTable();
  int line = 0;
  PortLine l;
  for (size_t start = 0; start < n; start = l.start + l.length + l.end) {
    line++;
    portLineAt(text, n, start, &l);
    const char* p = text + l.start;
    size_t len = l.length;
    *errLine = line;
    // Both this limit and the NUL test cover the whole line, its comment included.
    if (len > portLineMax) {
      snprintf(reason, room, tr("longer than %zu bytes"), portLineMax);
      return 0;
    }
    if (memchr(p, 0, len)) {
      snprintf(reason, room, "%s", tr("a NUL byte (the table is text)"));
      return 0;
    }
    len = l.comment;
    while (len && blank(*p)) p++, len--;
    while (len && blank(p[len - 1])) len--;
    if (len && !parseLine(p, len, line, t, reason, room)) return 0;
  }
  *errLine = 0;
  return 1;
}

// `com` must be 1..4: blank and comment lines carry com 0 and would match a 0. The result says
// that a line was replaced, dropped or added, even if the new text equals the old.
bool portTableEdit(const std::string& text, int com, const char* value, const char* lineEnd, std::string* out) {
  const char* t = text.data();
  size_t n = text.size();
  std::string eol = lineEnd;
  PortLine l;
  for (size_t at = 0; at < n; at = l.start + l.length + l.end) {
    portLineAt(t, n, at, &l);
    // The first line that ends in a newline sets the style for an added line; `lineEnd` serves
    // only when there is none.
    if (l.end && t[l.start + l.length + l.end - 1] == '\n') {
      eol.assign(t + l.start + l.length, l.end);
      break;
    }
  }
  std::string line;
  if (value) line = "COM" + std::to_string(com) + " = " + value;
  out->clear();
  bool placed = false, changed = false;
  for (size_t at = 0; at < n; at = l.start + l.length + l.end) {
    portLineAt(t, n, at, &l);
    if (l.com != com) {
      out->append(t + l.start, l.length + l.end);
      continue;
    }
    changed = true;
    // With a null value every line of the port goes; otherwise the first is rewritten and later
    // duplicates are dropped, since portTableParse refuses a port named twice.
    if (placed || !value) continue;
    placed = true;
    out->append(line);
    // Its comment stays, with the blanks before it.
    size_t keep = l.comment;
    while (keep < l.length && keep > 0 && blank(t[l.start + keep - 1])) keep--;
    // Without a comment keep equals l.length, so nothing is added and blanks at the end of the old
    // line are lost.
    out->append(t + l.start + keep, l.length - keep);
    out->append(t + l.start + l.length, l.end);
  }
  if (!placed && value) {
    // A last line without its end (or with a bare CR) gets the table's.
    if (n && t[n - 1] != '\n') {
      // No line was the port's, so `out` is a full copy of the text and its last character is this
      // CR. With a CR LF style, "COM1 = a\r" becomes "COM1 = a\r\n" before the new line follows.
      if (t[n - 1] == '\r') out->pop_back();
      out->append(eol);
    }
    out->append(line + eol);
    changed = true;
  }
  return changed;
}

int portTableText(const char* path, std::string* text, bool* there, char* error, size_t room) {
  text->clear();
  *there = false;
  int fd = -1;
  if (!portTableOpen(path, &fd, error, room)) return 0;
  if (fd < 0) return 1;
  *there = true;
  unsigned long long size = fsLength(fd);
  if (size > static_cast<unsigned long long>(tableMax)) {
    fsClose(fd);
    snprintf(error, room, tr("%s: larger than any table of ports (%llu bytes)"), path, size);
    return 0;
  }
  char buf[8192];
  for (long long at = 0;;) {
    long got = fsReadAt(fd, buf, sizeof buf, at);
    // The size is tested again while reading, as the file may grow after fsLength; errno is saved
    // before fsClose can change it.
    if (got < 0 || text->size() > static_cast<size_t>(tableMax)) {
      int e = got < 0 ? errno : EFBIG;
      fsClose(fd);
      snprintf(error, room, "%s: %s", path, trError(e));
      return 0;
    }
    if (got == 0) break;
    text->append(buf, static_cast<size_t>(got));
    at += got;
  }
  fsClose(fd);
  return 1;
}

int portTableRead(const char* path, PortTable* t, char* error, size_t room) {
  *t = PortTable();
  std::string text;
  bool there = false;
  if (!portTableText(path, &text, &there, error, room)) return 0;
  int line = 0;
  char reason[256];
  int ok = portTableParse(text.data(), text.size(), t, &line, reason, sizeof reason);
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
      // One unreadable table voids what earlier tables gave too; only p->broken keeps its text.
      for (PortSource& s : p->com) s = PortSource();
      return 0;
    }
    for (int com = 0; com < 4; com++) {
      const PortEntry& e = t.com[com];
      // A port set to none counts as set, so neither a later table nor the built-in device
      // replaces it.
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
  const char* device = s.none ? "none" : s.device;
  char said[portsDescribeRoom / 4 + 64];
  // Compares with the untranslated text that portsFind writes, so the two literals must stay the
  // same. `index` must be 0..3.
  if (strcmp(s.from, "built in") == 0) snprintf(said, sizeof said, tr("COM%d is %s, built in"), index + 1, device);
  else snprintf(said, sizeof said, tr("COM%d is %s, from %s"), index + 1, device, s.from);
  whyShown(said, text, size);
}
