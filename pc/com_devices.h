// com_devices.h — the system's device that stands for each COM port.
//   comDevice   the device names of COM1 .. COM4
//
// The one part of a backend that differs between builds of a program:
// com_devices.cpp is compiled with the build's names (pc/CMakeLists.txt;
// on Linux once per set of devices, add_pc_linux), the rest of the backend
// once for all.
#pragma once

// comDevice[n] is the device of COM n+1, as the build gives it
// (SERCAP_COM1_DEVICE .. SERCAP_COM4_DEVICE): /dev/ttyS0 .. /dev/ttyS3 on
// Linux unless the build says otherwise, where a relative path is taken from
// the folder the program runs in; COM1 .. COM4 on Windows.
extern const char* const comDevice[4];
