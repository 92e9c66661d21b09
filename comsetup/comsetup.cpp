// comsetup — shows and sets which device is each COM port of the suite's
// programs: the machine's table of serial ports, as a PC's BIOS setup set
// which chip was COM1 (pc/porttable.h has the format, and is its one
// reader: comsetup reads and edits a table through it).
//   comsetup                        COM1 .. COM4 and the machine's serial devices
//   comsetup [--system] COMn DEVICE  COMn is DEVICE, in the user's (the system's) table
//   comsetup [--system] COMn none    COMn is absent
//   comsetup [--system] COMn default COMn as the build has it: its line removed
//
// It opens no serial device, ever: opening one raises DTR, which resets
// many boards. What it knows of the machine comes through pc/ports.h. A
// table is read, changed and replaced the suite's crash-safe way
// (rewrite.h), all under its folder's lock, so that runs at once each keep
// their port; every other line and comment is kept as it was. Its texts are
// new to the suite, as the reasons on standard error are: English in the
// code, and in the user's language on the screen, the listing's as the
// reasons' (intl.h), which share their words; its usage, and what it writes
// into a table, stay English. A
// control character of a device or a path is shown written out (\r, \x1b).
//
// Exit status: 0 done; 1 a table that cannot be read, trusted or written
// (or, when listing, one that cannot be understood); 2 a command line it
// cannot take, nothing written.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "about.h"
#include "fsys.h"
#include "intl.h"
#include "pc.h"
#include "ports.h"
#include "rewrite.h"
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

// The port a word names, 1 .. 4, as a table names it; 0 for none.
int portOf(const char* word) { return portNamed(word, strlen(word)); }

bool blank(char c) { return c == ' ' || c == '\t'; }

// One line on standard output, its control characters written out.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  // (A port's name is written out already, by portsDescribe.)
  char line[portsDescribeRoom + 1024], shown[2 * sizeof line];
  va_list a;
  va_start(a, format);
  vsnprintf(line, sizeof line, format, a);
  va_end(a);
  whyShown(line, shown, sizeof shown);
  printf("%s\n", shown);
}

const char* const header = "# Which device is each COM port of sercap1, sercap2 (comsetup(1)).";

// The table's place, or 0 with the reason told.
int placeOf(bool system, PortPlace* place) {
  PortPlace places[portPlaceCount];
  if (!portPlaces(places)) {
    why(nullptr, "this build reads no table of ports");
    return 0;
  }
  *place = places[system ? 1 : 0];
  if (place->broken) {
    why(nullptr, place->note);
    return 0;
  }
  if (!place->path[0]) {
    char reason[sizeof place->note + 128];
    snprintf(reason, sizeof reason, tr("no table of the user's: %s"), place->note[0] ? place->note : tr("no folder for it"));
    why(nullptr, reason);
    return 0;
  }
  return 1;
}

// The table made so that COM `com` is `value` (null: its line removed), read
// and replaced under its folder's lock. 1 with *changed whether it had to
// change; 0 with the reason told, the table as it was.
int replaceTable(const PortPlace& place, int com, const char* value, bool* changed, std::string* text) {
  const char* path = place.path;
  std::string old;
  bool there = false;
  char error[portBrokenRoom];
  // A table that cannot be read or trusted now is not replaced: what is
  // wrong with it is for its owner to mend (the reason says how).
  if (!portTableText(path, &old, &there, error, sizeof error)) {
    why(nullptr, error);
    return 0;
  }
  char failed[portNameRoom];
  if (!there && !portMakeFolders(path, place.home, failed, sizeof failed)) {
    whyErrno(failed, errno, "a folder for the table cannot be made");
    return 0;
  }
  if (strlen(path) + sizeof ".tmp" > sizeof Rewrite::tmpName) {
    whyErrno(path, ENAMETOOLONG);
    return 0;
  }
  Rewrite r{};
  r.fileName = path;
  r.quiet = true;
  r.newMode = 0644;
  if (!replaceOpen(&r)) return 0;
  // The folder is this run's now: the table as it stands, which no other
  // run changes until this one ends.
  if (!portTableText(path, &old, &there, error, sizeof error)) {
    rewriteDrop(&r);
    why(nullptr, error);
    return 0;
  }
  *changed = portTableEdit(old, com, value, portTableLineEnd, text);
  if (!*changed) {
    rewriteDrop(&r);
    return 1;
  }
  if (!there) text->insert(0, std::string(header) + portTableLineEnd);
  // The table's bytes as they are: its own line ends, not a DOS stream's.
  if (fsWrite(r.outFd, text->data(), text->size()) != text->size()) {
    int e = errno;
    rewriteDrop(&r);
    whyErrno(path, e, "the table is as it was");
    return 0;
  }
  return rewriteFinish(&r, nullptr);
}

int set(bool system, int com, const char* value) {
  PortPlace place;
  if (!placeOf(system, &place)) return 1;
  const char* path = place.path;
  bool none = strcasecmp(value, "none") == 0, byDefault = strcasecmp(value, "default") == 0;
  // A relative device would be taken from wherever sercap runs: the one
  // meant is the one it is here.
  char full[portNameRoom];
  bool madeFull = false;
  if (!none && !byDefault) {
    if (portDeviceFull(value, full, sizeof full)) {
      madeFull = true;
      if (strlen(full) > portLineMax - 7) {
        why(full, "longer than a table's line may hold");
        return 1;
      }
    } else if (full[0] == 0 && errno) {
      whyErrno(value, errno, "the full path it stands for cannot be told");
      return 1;
    }
  }
  const char* device = madeFull ? full : value;
  bool changed = false;
  std::string text;
  if (!replaceTable(place, com, byDefault ? nullptr : device, &changed, &text)) return 1;
  if (!changed) {
    say(tr("COM%d: %s has no line for it; nothing to change"), com, path);
    return 0;
  }
  if (madeFull) {
    char note[sizeof full + 160];
    snprintf(note, sizeof note, tr("written as %s, the device it stands for from this folder"), full);
    why(value, note);
  }
  if (!none && !byDefault) {
    char reason[512];
    if (portNotALine(device, reason, sizeof reason)) {
      // Whatever the table says, sercap refuses it (and why it does is its
      // own reason, from the same function).
      char warning[800];
      snprintf(warning, sizeof warning, tr("warning: %s, and sercap will not take it; written all the same"), reason);
      why(device, warning);
    } else if (!portDeviceCheck(device, com - 1, reason, sizeof reason)) {
      char warning[800];
      snprintf(warning, sizeof warning, tr("warning: %s; written all the same (an adapter may be unplugged now)"), reason);
      why(device, warning);
    }
  }
  if (byDefault) say(tr("COM%d: its line removed from %s; the build's device from now on"), com, path);
  else say(tr("COM%d = %s in %s"), com, device, path);
  // A table that sercap cannot understand gives it no port at all.
  PortTable t;
  int errLine = 0;
  char reason[256];
  if (!portTableParse(text.data(), text.size(), &t, &errLine, reason, sizeof reason)) {
    char where[portNameRoom + 32];
    snprintf(where, sizeof where, "%s:%d", path, errLine);
    char warning[600];
    snprintf(warning, sizeof warning, tr("warning: %s; until it is mended no program finds any COM port"), reason);
    why(where, warning);
  }
  return 0;
}

int list() {
  const Ports& ports = comPorts();
  int status = 0;
  if (ports.broken[0]) {
    say(tr("COM1 .. COM4: absent: %s"), ports.broken);
    why(nullptr, ports.broken);
    status = 1;
  } else {
    for (int i = 0; i < 4; i++) {
      char said[portsDescribeRoom], state[900];
      portsDescribe(ports, i, said, sizeof said);
      if (ports.com[i].none) snprintf(state, sizeof state, "%s", tr("absent: the table marks it absent"));
      else portState(i, ports.com[i].device, bios_serial_base(i), state, sizeof state);
      say("%s: %s", said, state);
    }
  }
  portDevicesList(stdout);
  PortPlace places[portPlaceCount];
  if (portPlaces(places)) {
    printf("\n");
    say("%s", tr("Tables, the first that names a port decides:"));
    const char* whose[portPlaceCount] = {N_("yours: comsetup COMn DEVICE"), N_("the system's: comsetup --system COMn DEVICE")};
    for (int i = 0; i < portPlaceCount; i++) {
      const PortPlace& p = places[i];
      if (p.path[0]) say("  %s (%s)", p.path, tr(whose[i]));
      const char* lead = p.path[0] ? "  " : p.broken ? "" : i == 0 ? tr("none of yours: ") : tr("no system's: ");
      if (p.note[0]) say("  %s%s", lead, p.note);
    }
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
    else if (a[0] == '-' && a[1]) return usageError(a, N_("no such option"));
    else if (n == 2) return usageError(a, N_("one word too many"));
    else words[n++] = a;
  }
  if (n == 0) return system ? usageError(nullptr, N_("--system: which port, and what device?")) : list();
  int com = portOf(words[0]);
  if (!com) return usageError(words[0], N_("not a port the programs have (COM1 .. COM4)"));
  if (n == 1) return usageError(words[0], N_("what device? (a device, none or default)"));
  const char* value = words[1];
  if (strcasecmp(value, "none") == 0) value = "none";
  size_t len = strlen(value);
  if (len == 0 || len > portLineMax - 7 || strpbrk(value, "#\r\n") || blank(value[0]) || blank(value[len - 1]))
    return usageError(value, N_("cannot stand in the table (no #, no line break, no blank at either end)"));
  return whyStatus(set(system, com, value), N_("the table is as asked all the same; only the message was lost"));
}
