// porttable.h — the machine's table of serial ports: which device stands
// for each COM port, as a PC's BIOS setup said which chip was COM1. The one
// reader of the table's format: what reads a table and what edits one
// (comsetup) take its lines as it does.
//   portNamed               the port a word names, COM1 .. COM4 in any case
//   PortLine / portLineAt   one line of a table as the reader takes it
//   PortEntry / PortTable   what one table says of COM1 .. COM4
//   portTableParse          one table's text into its entries, or where it goes wrong
//   portTableEdit           a table's text with one port's line set or removed, every other line kept
//   portTableOpen           the system's part: a table opened if it is there and may be trusted
//   portTableText           one table's text read; no file is an empty table
//   portTableRead           one table read and parsed
//   PortSource / Ports      each port's device and where it came from
//   portsFind               each port from the first table that names it, else the build's
//   portsDescribe           "COM1 is DEVICE, from PATH:LINE" for the why lines
//
// A table is text, one port a line:
//   COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
// COM1 .. COM4 in any case; blanks around "=" and at the ends optional; "#"
// starts a comment to the end of the line; blank lines; a line ends in LF or
// CR LF, the last one also in a bare CR or nothing; the device "none" (any
// case) marks the port absent. Any other line, a line over 1024 bytes, a
// CR inside a line (lines that ended in bare CRs, run into one), a control
// character in a device's name or a port named twice makes the whole table one that cannot be understood: a
// table that is half read could give a port the wrong device, and the wrong
// device is another board reset by DTR.
//
// Nothing here reads the environment or prints; the system's part of the
// backend says where its tables are and opens them (portplaces.cpp).
#pragma once

#include <cstddef>
#include <string>

// The longest line a table may have, its line end left out.
const size_t portLineMax = 1024;
// Room for a device's name, a table's path and where a port came from.
const size_t portNameRoom = portLineMax + 1;
const size_t portFromRoom = portNameRoom + 32;
// Room for why a table cannot be used: its path and the reason, which may
// name a folder on its way twice.
const size_t portBrokenRoom = 4 * portNameRoom + 640;

// The port (1 .. 4) that the n bytes at `word` name, "COM1" .. "COM4" in
// any case; 0 for any other word.
int portNamed(const char* word, size_t n);

// One line of a table's text, as the reader takes it.
struct PortLine {
  size_t start;    // where it starts in the text
  size_t length;   // its bytes, its line end left out
  size_t end;      // its line end: 1 LF (or a bare CR that ends the text), 2 CR LF, 0 none (the last line)
  size_t comment;  // where its comment ("#") starts, from the line's start; `length` when it has none
  int com;         // the port its first word names (1 .. 4), whether or not the line is right; 0 none
};

// The line of the n bytes of `text` that starts at `at` (< n) into *l.
// The next line starts at l->start + l->length + l->end.
void portLineAt(const char* text, size_t n, size_t at, PortLine* l);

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

// `text`, a table, with the line of COM port `com` (1 .. 4) made
// "COMn = value", or with no line for it when `value` is null, into *out.
// The first line the reader takes as about the port (its first word names
// it, right or not) gets the new one, keeping its comment and its line end;
// every other line about the port goes; with none, the line comes last, the
// table's last line given the table's line end first (that of its first
// line ending in LF; `lineEnd` in a table that has none). Every other byte
// stays as it was. Returns whether the text changed.
bool portTableEdit(const std::string& text, int com, const char* value, const char* lineEnd, std::string* out);

// The system's part (pc/<system>/portplaces.cpp): opens the table at
// `path` for reading if it is there and may be trusted. Returns 1 with *fd
// the descriptor (fsys.h's), or *fd -1 when there is no such file (nor a
// folder on the way to it). Returns 0 with `error` (of `room` bytes),
// "PATH: reason" and what to do, when it is there but cannot be read (no
// permission, a loop of links, a file where a folder should be, a FIFO or a
// device where the table should be, a path too long) or it is not to be
// trusted (on Linux: someone other than its owner, who must be root or the
// runner, or root may write it, or replace it through a folder on its way).
int portTableOpen(const char* path, int* fd, char* error, size_t room);

// The text of the table at `path` into *text ("" when there is no table;
// *there says whether there is). 1; or 0 with `error` as portTableOpen
// gives it, or for a table larger than any table is or that fails to read.
int portTableText(const char* path, std::string* text, bool* there, char* error, size_t room);

// Reads and parses the table at `path` (in the suite's names, fsys.h). No
// file there is an empty table. Returns 1; or 0 with `error` (of `room`
// bytes) saying where and why, "PATH:LINE: reason", or "PATH: reason" for a
// table that cannot be read or trusted (portTableText).
int portTableRead(const char* path, PortTable* t, char* error, size_t room);

// Where one port's device came from.
struct PortSource {
  bool none = false;               // marked absent by a table
  char device[portNameRoom] = {};  // its device; "" when absent
  char from[portFromRoom] = {};    // "PATH:LINE", or "built in"
};

struct Ports {
  PortSource com[4];
  // Not "" when a table cannot be read, trusted or understood: then every
  // port is absent and this says where and why, "PATH:LINE: reason".
  char broken[portBrokenRoom] = {};
};

// Each port's device: from the first of the `n` tables at `tables` (paths,
// the user's first; a null one is skipped) that names the port, else
// builtIn[port]. A table that cannot be read, trusted or understood leaves
// every port absent, whatever the other tables and the build say:
// *p->broken tells why, and 0 is returned. Else 1.
int portsFind(const char* const* tables, int n, const char* const builtIn[4], Ports* p);

// "COM<index+1> is DEVICE, from PATH:LINE" (or ", built in"; "is none" for
// a port a table marks absent) into text, for a why line's name or a
// listing; a control character of the device or the path is written out
// (\r, \x1b), never sent to a terminal.
void portsDescribe(const Ports& p, int index, char* text, size_t size);
// Room for it, with every byte of the device written out.
const size_t portsDescribeRoom = 4 * (portFromRoom + portNameRoom + 16);
