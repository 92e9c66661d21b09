// linux_hooks.h — what the tests reach of the Linux backend beyond what its
// parts and the programs use: the probe of a port over a sysfs of the test's
// own, and the termios bits of a line format. No program includes it.
//   linux_probe_base     a COM port's base address, found without opening it
//   linux_absent_why     why that probe finds a port absent, on standard error
//   linux_line_cflag     the termios format bits of a line format
#pragma once

#include "linux.h"

// The base address that the BIOS table shows for COM port `index` (0..3)
// whose device is `path`, found without opening the device (opening a real
// port raises DTR, which resets many boards). 0, absent, when the path is no
// character device, or when the kernel's directory of that device under
// `sysRoot` ("/sys" for the system's: sysRoot/dev/char/MAJOR:MINOR) shows it
// is no terminal or a serial port with no UART behind it (type 0). Else the
// I/O address the kernel reports for it (its port attribute), or where it
// reports none (USB adapters, pseudo-terminals, no sysfs) the standard base
// of that COM port. A device that exists but that the user may not open is
// present.
unsigned short linux_probe_base(const char* path, int index, const char* sysRoot);

// When linux_probe_base finds the port absent, says why on standard error
// (why.h): "PATH: No such file or directory", "PATH: the kernel reports no
// UART there (its type is 0)" and the like: linux_absent_reason's text,
// after the path. Nothing when it is present.
void linux_absent_why(const char* path, int index, const char* sysRoot);

// The termios c_cflag bits (CSIZE, CSTOPB, PARENB, PARODD, CMSPAR) of a
// line format.
unsigned linux_line_cflag(const LineFormat& format);
