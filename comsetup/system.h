// system.h — what comsetup asks of the system it runs on: the serial
// devices it has, found without opening any (opening one raises DTR, which
// resets many boards), and the folders of a table. One file per system
// (system_linux.cpp, system_win32.cpp).
//   portState      a COM port's device: present or absent and why, who holds it
//   deviceCheck    whether a device about to be written for a port is a serial device now
//   devicesList    every serial device of the machine, and what tells them apart
//   makeFolders    the folders a table is to be written in
//   tableLineEnd   the line end of a table made new
#pragma once

#include <cstddef>

// "\n" on Linux, "\r\n" on Windows; a table that is there keeps its own.
extern const char* const tableLineEnd;

// What sercap would find of COM port `index` whose device is `device` and
// whose BIOS base is `base` (0: absent), as text: "present at 3F8", with
// who holds it or that the user may not open it; or "absent: reason".
void portState(int index, const char* device, unsigned short base, char* text, size_t size);

// 1 when `device` is there and is a serial device that could be COM port
// `index`; else 0 with the reason in text.
int deviceCheck(const char* device, int index, char* text, size_t size);

// The machine's serial devices on standard output, a line each, after a
// heading; "(none found)" when there are none.
void devicesList();

// Makes the folders above the file `path` that are not there yet; those of
// the user's own table (`own`) for the user alone. 1 when they are all
// there; 0 with errno.
int makeFolders(const char* path, bool own);
