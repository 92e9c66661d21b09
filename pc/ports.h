// ports.h — the machine's serial ports as comsetup shows and sets them, and
// nothing else: where the tables of ports are, what they give, the serial
// devices the machine has, found without opening any (opening one raises
// DTR, which resets many boards). Each backend provides it (pc/<system>/
// portplaces.cpp, portsetup.cpp); the table's format is porttable.h's.
//   PortPlace / portPlaces  where this machine's tables are, or why one cannot be had
//   comPorts                each port's device, as the machine's tables and the build give it
//   portTableLineEnd        the line end of a table made new
//   portState               a port's device: present or absent and why, who holds it
//   portNotALine            why a device is one the programs never take for a line
//   portDeviceCheck         whether a device about to be written is a serial device now
//   portDeviceFull          a relative device as the path it stands for
//   portDevicesList         every serial device of the machine, and what tells them apart
//   portMakeFolders         the folders a table is to be written in, made and on the disk
#pragma once

#include <cstddef>
#include <cstdio>

#include "porttable.h"

// One of the machine's tables: the user's, then the system's.
struct PortPlace {
  char path[portNameRoom] = {};  // the table; "" when there is none
  // The user's configuration folder that holds it ($XDG_CONFIG_HOME,
  // ~/.config), made for the user alone; "" for the system's table.
  char home[portNameRoom] = {};
  // For the listing: why there is no path ("HOME (x) is not a full path,
  // and is not used"), or what was passed over for the one there is; ""
  // when there is nothing to say. With broken: why the table cannot be had
  // at all, "NAME: reason".
  char note[portBrokenRoom] = {};
  // A table may be there but its path cannot be had (it is longer than a
  // table's path may be): the machine then has no port at all.
  bool broken = false;
};
const int portPlaceCount = 2;

// The machine's tables, the user's first: Linux $XDG_CONFIG_HOME/
// exchtools/ports ($HOME/.config/... when it is not set or empty; a
// variable that is not a full path is not used, as the XDG rules say), then
// the build's SYSCONFDIR/exchtools/ports; Windows %APPDATA%\exchtools\ports,
// then ports in the folder of the program. Returns 1; 0 in a build that
// reads no table at all (the simulator's), places then all "".
int portPlaces(PortPlace (&places)[portPlaceCount]);

// The ports as found at the first call: the user's table, the system's,
// then the build's devices (porttable.h, portsFind); a place that is broken
// breaks them as a table that cannot be read does. Read only when a program
// asks for its serial ports, and then once (com_devices.h forgets them).
const Ports& comPorts();

// "\n" on Linux, "\r\n" on Windows; a table that is there keeps its own.
extern const char* const portTableLineEnd;

// What sercap would find of COM port `index` whose device is `device` and
// whose BIOS base is `base` (0: absent), as text: "present at 3F8", with
// who holds it or that the user may not open it; or "absent: reason".
void portState(int index, const char* device, unsigned short base, char* text, size_t size);

// 1 when `device` is one that sercap refuses as a serial line whatever the
// table says, with sercap's own reason in text ("/dev/tty, the terminal of
// whoever opens it, is no serial line"): on Linux, by the device it leads
// to, /dev/tty, a pseudo-terminal master (ptmx), the system's console, a
// virtual console, or a terminal of the caller's own standard streams or
// its controlling terminal; on Windows the console's names. 0 otherwise,
// and when it is not there. Opens nothing.
int portNotALine(const char* device, char* text, size_t size);

// 1 when `device` is there and is a serial device that could be COM port
// `index`; else 0 with the reason in text.
int portDeviceCheck(const char* device, int index, char* text, size_t size);

// A device written relative to the folder a program runs in, as the full
// path it stands for now ("ptmx" in /dev is /dev/ptmx) into `full`: 1.
// 0 with errno 0 when it is a full path already, or on a system whose
// devices are names, not paths (Windows' COM5); 0 with errno set when the
// full path cannot be told. `full` is "" whenever 0 is returned.
int portDeviceFull(const char* device, char* full, size_t size);

// The machine's serial devices, a line each after a heading, to `to`;
// "(none found)" when there are none.
void portDevicesList(FILE* to);

// Makes the folders above the table `path` that are not there yet: `home`
// (the user's configuration folder, unless "") for the user alone (0700),
// every other one 0755, whatever the umask; each, once made, put on the
// disk in its parent folder. 1 when they are all there; 0 with errno, and
// *failed the folder at fault.
int portMakeFolders(const char* path, const char* home, char* failed, size_t size);
