// comsetup — shows and sets which device is each COM port of the suite's
// programs: the machine's table of serial ports, as a PC's BIOS setup set
// which chip was COM1 (pc/porttable.h has the format).
//   comsetup                        COM1 .. COM4 and the machine's serial devices
//   comsetup [--system] COMn DEVICE  COMn is DEVICE, in the user's (the system's) table
//   comsetup [--system] COMn none    COMn is absent
//   comsetup [--system] COMn default COMn as the build has it: its line removed
//
// It opens no serial device, ever: opening one raises DTR, which resets
// many boards. A table is replaced the suite's crash-safe way (rewrite.h),
// every other line and comment kept as it was. Its texts are English: it is
// new to the suite, as the reasons on standard error are.
//
// Exit status: 0 done; 1 a table that cannot be read or written (or, when
// listing, one that cannot be understood); 2 a command line it cannot take,
// nothing written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "about.h"
#include "com_devices.h"
#include "fsys.h"
#include "pc.h"
#include "porttable.h"
#include "rewrite.h"
#include "system.h"
#include "why.h"

namespace {

const int usageStatus = 2;

void Usage(FILE* to) {
  fputs("usage: comsetup                          list COM1 .. COM4 and the serial devices\n"
        "       comsetup [--system] COMn DEVICE   COMn is DEVICE from now on\n"
        "       comsetup [--system] COMn none     COMn is absent\n"
        "       comsetup [--system] COMn default  COMn as built: its line removed\n"
        "COMn is COM1 .. COM4; the user's table unless --system. See comsetup(1).\n",
        to);
}

int usageError(const char* name, const char* reason) {
  why(name, reason);
  Usage(stderr);
  return usageStatus;
}

// The port a word names, 1 .. 4; 0 for none.
int portOf(const char* word) {
  if (strlen(word) != 4 || (word[0] | 0x20) != 'c' || (word[1] | 0x20) != 'o' || (word[2] | 0x20) != 'm') return 0;
  return word[3] >= '1' && word[3] <= '4' ? word[3] - '0' : 0;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Whether a table's line (its line end cut) is about COM `com`: its first
// word is the port's name, as the reader takes it, whatever follows.
bool namesPort(const char* p, size_t n, int com) {
  size_t at = 0;
  while (at < n && blank(p[at])) at++;
  size_t word = at;
  while (word < n && !blank(p[word]) && p[word] != '=' && p[word] != '#') word++;
  std::string name(p + at, word - at);
  return portOf(name.c_str()) == com;
}

// The table's text with the port's line set to `line` ("" removes it):
// the first line about the port takes its place, any other goes, and with
// none the line comes last. Every other byte stays as it was. Returns
// whether anything changed.
bool edited(const std::string& old, int com, const std::string& line, std::string* out) {
  std::string eol = tableLineEnd;
  size_t firstEnd = old.find('\n');
  if (firstEnd != std::string::npos) eol = firstEnd > 0 && old[firstEnd - 1] == '\r' ? "\r\n" : "\n";
  out->clear();
  bool placed = false, changed = false;
  for (size_t start = 0; start < old.size();) {
    size_t nl = old.find('\n', start);
    size_t end = nl == std::string::npos ? old.size() : nl + 1;
    size_t len = end - start;
    size_t body = len;
    if (body && old[start + body - 1] == '\n') body--;
    if (body && old[start + body - 1] == '\r') body--;
    if (!namesPort(old.data() + start, body, com)) {
      out->append(old, start, len);
    } else {
      changed = true;
      if (!placed && !line.empty()) {
        out->append(line);
        out->append(old, start + body, len - body);
      }
      placed = true;
    }
    start = end;
  }
  if (!placed && !line.empty()) {
    if (!out->empty() && out->back() != '\n') out->append(eol);
    out->append(line + eol);
    changed = true;
  }
  return changed;
}

// The table's text as it is, "" when there is none; 0 with the reason told
// when it is there and cannot be read.
int readTable(const char* path, std::string* text) {
  text->clear();
  unsigned mode = 0;
  int kind = fsKind(path, &mode);
  if (kind == 0) return 1;
  if (kind < 0) {
    why(path, "not a regular file");
    return 0;
  }
  int fd = fsOpenRegular(path, nullptr);
  if (fd < 0) {
    whyErrno(path, errno);
    return 0;
  }
  char buf[8192];
  long long at = 0;
  for (long got; (got = fsReadAt(fd, buf, sizeof buf, at)) != 0; at += got) {
    if (got < 0 || text->size() > (1u << 20)) {
      int e = got < 0 ? errno : EFBIG;
      fsClose(fd);
      whyErrno(path, e);
      return 0;
    }
    text->append(buf, static_cast<size_t>(got));
  }
  fsClose(fd);
  return 1;
}

// The new text in the table's place; 0 with the reason told.
int writeTable(const char* path, bool own, const std::string& text) {
  if (!makeFolders(path, own)) {
    whyErrno(path, errno, "its folder cannot be made");
    return 0;
  }
  if (strlen(path) + sizeof ".tmp" > sizeof Rewrite::tmpName) {
    whyErrno(path, ENAMETOOLONG);
    return 0;
  }
  Rewrite r{};
  r.fileName = path;
  r.quiet = true;
  if (!replaceOpen(&r)) return 0;
  // The table's bytes as they are: its own line ends, not a DOS stream's.
  if (fsWrite(r.outFd, text.data(), text.size()) != text.size()) {
    int e = errno;
    rewriteDrop(&r);
    whyErrno(path, e, "the table is as it was");
    return 0;
  }
  return rewriteFinish(&r, nullptr);
}

int set(bool system, int com, const char* value) {
  char places[2][portNameRoom];
  if (!comTableDir || portTablePlaces(comTableDir, places, 2) < 2) {
    why(nullptr, "this build reads no table of ports");
    return 1;
  }
  const char* path = places[system ? 1 : 0];
  if (!path[0]) {
    why(nullptr, "no folder for the user's table: HOME is not set");
    return 1;
  }
  bool none = strcasecmp(value, "none") == 0, byDefault = strcasecmp(value, "default") == 0;
  std::string line;
  if (!byDefault) line = "COM" + std::to_string(com) + " = " + value;
  std::string old, text;
  if (!readTable(path, &old)) return 1;
  if (!edited(old, com, line, &text)) {
    printf("COM%d: %s has no line for it; nothing to change\n", com, path);
    return 0;
  }
  if (old.empty())
    text = std::string("# Which device is each COM port of sercap1, sercap2 (comsetup(1)).") + tableLineEnd + text;
  if (!writeTable(path, !system, text)) return 1;
  if (!none && !byDefault) {
    char reason[512];
    if (!deviceCheck(value, com - 1, reason, sizeof reason)) {
      char warning[700];
      snprintf(warning, sizeof warning, "warning: %s; written all the same (an adapter may be unplugged now)", reason);
      why(value, warning);
    }
  }
  if (byDefault) printf("COM%d: its line removed from %s; the build's device from now on\n", com, path);
  else printf("%s in %s\n", line.c_str(), path);
  // A table that sercap cannot understand gives it no port at all.
  PortTable t;
  int errLine = 0;
  char reason[256];
  if (!portTableParse(text.data(), text.size(), &t, &errLine, reason, sizeof reason)) {
    char where[portNameRoom + 32];
    snprintf(where, sizeof where, "%s:%d", path, errLine);
    char warning[400];
    snprintf(warning, sizeof warning, "warning: %s; until it is mended no program finds any COM port", reason);
    why(where, warning);
  }
  return 0;
}

int list() {
  const Ports& ports = comPorts();
  int status = 0;
  if (ports.broken[0]) {
    printf("COM1 .. COM4: absent: %s\n", ports.broken);
    why(nullptr, ports.broken);
    status = 1;
  } else {
    for (int i = 0; i < 4; i++) {
      char said[comLabelRoom], state[900];
      portsDescribe(ports, i, said, sizeof said);
      if (ports.com[i].none) snprintf(state, sizeof state, "absent: the table marks it absent");
      else portState(i, ports.com[i].device, bios_serial_base(i), state, sizeof state);
      printf("%s: %s\n", said, state);
    }
  }
  devicesList();
  char places[2][portNameRoom];
  if (comTableDir && portTablePlaces(comTableDir, places, 2) == 2) {
    printf("\nTables, the first that names a port decides:\n");
    if (places[0][0]) printf("  %s (yours: comsetup COMn DEVICE)\n", places[0]);
    if (places[1][0]) printf("  %s (the system's: comsetup --system COMn DEVICE)\n", places[1]);
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    whyErrno(nullptr, errno ? errno : EIO, "the listing could not be written");
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!fsStandardStreams()) return 1;
  whyProgram(argv[0]);
  int status = 0;
  if (aboutAsked(argc, argv, PROGRAM_NAME, [] { Usage(stdout); }, &status)) return status;
  bool system = false;
  const char* words[2];
  int n = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      Usage(stdout);
      return whyStatus(0, nullptr);
    }
    if (strcmp(a, "--system") == 0) system = true;
    else if (a[0] == '-' && a[1]) return usageError(a, "no such option");
    else if (n == 2) return usageError(a, "one word too many");
    else words[n++] = a;
  }
  if (n == 0) return system ? usageError(nullptr, "--system: which port, and what device?") : list();
  int com = portOf(words[0]);
  if (!com) return usageError(words[0], "not a port the programs have (COM1 .. COM4)");
  if (n == 1) return usageError(words[0], "what device? (a device, none or default)");
  const char* value = words[1];
  if (strcasecmp(value, "none") == 0) value = "none";
  size_t len = strlen(value);
  if (len == 0 || len > portLineMax - 7 || strpbrk(value, "#\r\n") || blank(value[0]) || blank(value[len - 1]))
    return usageError(value, "cannot stand in the table (no #, no line break, no blank at either end)");
  return whyStatus(set(system, com, value), "the table is as asked all the same; only the message was lost");
}
