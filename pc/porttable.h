// porttable.h — the machine's table of serial ports: which device stands
// for each COM port, as a PC's BIOS setup said which chip was COM1.
//   PortEntry / PortTable   what one table says of COM1 .. COM4
//   portTableParse          one table's text into its entries, or where it goes wrong
//   portTableRead           one table file read and parsed; no file is an empty table
//   PortSource / Ports      each port's device and where it came from
//   portsFind               each port from the first table that names it, else the build's
//   portsDescribe           "COM1 is DEVICE, from PATH:LINE" for the why lines
//
// A table is text, one port a line:
//   COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
// COM1 .. COM4 in any case; blanks around "=" and at the ends optional; "#"
// starts a comment to the end of the line; blank lines; LF or CR LF; the
// device "none" (any case) marks the port absent. Any other line, a line
// over 1024 bytes or a port named twice makes the whole table one that
// cannot be understood: a table that is half read could give a port the
// wrong device, and the wrong device is another board reset by DTR.
//
// Nothing here opens a device, reads the environment or prints; the system's
// part of the backend says where its tables are (portplaces.cpp).
#pragma once

#include <cstddef>

// The longest line a table may have, its line end left out.
const size_t portLineMax = 1024;
// Room for a device's name, a table's path and where a port came from.
const size_t portNameRoom = portLineMax + 1;
const size_t portFromRoom = portNameRoom + 32;

struct PortEntry {
  int line = 0;                   // the line that names the port; 0: the table does not
  bool none = false;              // it says "none": the port is absent
  char device[portNameRoom] = {}; // else its device, as written
};

struct PortTable {
  PortEntry com[4];  // COM1 .. COM4
};

// Parses the n bytes of `text` into *t. Returns 1; or 0 with *errLine the
// line at fault and `reason` (of `room` bytes) what is wrong with it, for
// "PATH:LINE: reason" ("no \"=\" after COM1"); *t is then of no use.
int portTableParse(const char* text, size_t n, PortTable* t, int* errLine, char* reason, size_t room);

// Reads and parses the table at `path` (in the suite's names, fsys.h). No
// file there is an empty table. Returns 1; or 0 with `error` (of `room`
// bytes) saying where and why, "PATH:LINE: reason" or "PATH: reason" for a
// table that is there but cannot be read (a folder, no permission, larger
// than any table is).
int portTableRead(const char* path, PortTable* t, char* error, size_t room);

// Where one port's device came from.
struct PortSource {
  bool none = false;               // marked absent by a table
  char device[portNameRoom] = {};  // its device; "" when absent
  char from[portFromRoom] = {};    // "PATH:LINE", or "built in"
};

struct Ports {
  PortSource com[4];
  // Not "" when a table cannot be understood: then every port is absent
  // and this says where and why, "PATH:LINE: reason".
  char broken[portFromRoom + 256] = {};
};

// Each port's device: from the first of the `n` tables at `tables` (paths,
// the user's first; a null one is skipped) that names the port, else
// builtIn[port]. A table that cannot be read or understood leaves every
// port absent, whatever the other tables and the build say: *p->broken
// tells why, and 0 is returned. Else 1.
int portsFind(const char* const* tables, int n, const char* const builtIn[4], Ports* p);

// "COM<index+1> is DEVICE, from PATH:LINE" (or ", built in"; "is none" for
// a port a table marks absent) into text, for a why line's name.
void portsDescribe(const Ports& p, int index, char* text, size_t size);
