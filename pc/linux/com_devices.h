// com_devices.h — the serial device that stands for each COM port.
//   comDevice   the device paths of COM1 .. COM4
//
// The one part of the Linux backend that differs between builds of a program:
// com_devices.cpp is compiled once per set of devices (add_pc_linux in
// pc/CMakeLists.txt), the rest of the backend once for all.
#pragma once

// comDevice[n] is the path of COM n+1: /dev/ttyS0 .. /dev/ttyS3 unless the
// build says otherwise (SERCAP_COM1_DEVICE .. SERCAP_COM4_DEVICE). A relative
// path is taken from the folder the program runs in.
extern const char* const comDevice[4];
