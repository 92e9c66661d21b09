// com_devices.h — the system's device that stands for each COM port.
//   comDevice        the build's device names of COM1 .. COM4
//   comTableDir      the build's folder of the system's table of ports
//   comPortsForget   the tables read anew at the next comPorts (ports.h)
//   comPath          the device of a port in use
//   comTablesWhy     what the tables themselves tell of a port, for pc_serial_why
//   portTablePlaces  where this machine keeps its tables (each system's portplaces.cpp)
//
// The one part of a backend that differs between builds of a program:
// com_devices.cpp is compiled with the build's names (pc/CMakeLists.txt;
// on Linux once per set of devices, add_pc_linux), the rest of the backend
// once for all.
#pragma once

#include <cstddef>

#include "ports.h"

// comDevice[n] is the device of COM n+1, as the build gives it
// (SERCAP_COM1_DEVICE .. SERCAP_COM4_DEVICE): /dev/ttyS0 .. /dev/ttyS3 on
// Linux unless the build says otherwise, where a relative path is taken from
// the folder the program runs in; COM1 .. COM4 on Windows. A port that no
// table names has it.
extern const char* const comDevice[4];

// The folder of the system's table, SYSCONFDIR/exchtools (/etc/exchtools
// in the package; relative in the tests' builds, taken from the folder the
// program runs in). Null in a build that reads no table at all (the
// simulator's, whose ports are the simulator's own links).
extern const char* const comTableDir;

// comPorts (ports.h) reads the tables again at its next call.
void comPortsForget();

// The device of COM port `index` (0..3) in use, comPorts()'s; "" when the
// port is absent.
inline const char* comPath(int index) { return comPorts().com[index].device; }

// For pc_serial_why: when the tables alone say why COM port `index` is
// absent (one cannot be understood; it marks the port none), says so on
// standard error and returns 1. Else 0, with the port's name for the why
// line, "COM1 is DEVICE, from PATH:LINE", in label.
int comTablesWhy(int index, char* label, size_t size);
// Room for that name.
const size_t comLabelRoom = portsDescribeRoom;

// portPlaces (ports.h) for the system's table in `tableDir` (comTableDir):
// each system's portplaces.cpp. Returns 1.
int portTablePlaces(const char* tableDir, PortPlace (&places)[portPlaceCount]);
