// linux.h — what the parts of the Linux backend ask of one another, beside
// the seam it shares with the Windows one (pc/backend.h), whose lines
// serial.cpp and whose system_wait console.cpp provides.
//   linux_serial_fds        descriptors of the serial part that a wait polls
//   linux_serial_after_wait tells the serial part what that wait saw
//   linux_catch_breaks      the break, stop and resize signals caught from now on,
//                           and every setting given back at the exit
//   linux_lines_give_back   every line given back its settings and closed
//   linux_probe_base        a COM port's base address, found without opening it
//   linux_absent_why        why that probe finds a port absent, on standard error
//   linux_absent_reason     the same reason as text
//   linux_device_holder     which process holds a device, as /proc tells
//   linux_access_hint       what to do when a device may not be opened
//   linux_line_cflag        the termios format bits of a line format
//   linux_exact_speed / linux_speed  a line speed that termios has no
//                           constant for (termios2; serial_speed.cpp)
//
// Where received bytes wait: in the kernel's buffer of the device (a
// pseudo-terminal's writer blocks when it is full; nothing is dropped) until
// the UART's buffer is empty and its interrupt could be taken; then one read
// takes what the device has (up to 4096 bytes) into the UART (uart.cpp),
// from where it reaches the handler a byte per call into the stand-in.
#pragma once

#include <cstddef>
#include <poll.h>

#include "backend.h"

// Fills up to `max` entries of `fds` with the descriptors (and events) of
// the lines that `wait` asks for: POLLIN for `receive`, POLLOUT for
// `transmit`, nothing for a device that has hung up or failed (it is closed
// at once). While one has, a timer stands in its place and wakes the wait
// four times a second, so that its path is looked at again; that never
// returns at once either. Returns how many it filled (5 entries always
// suffice). Entries must not be changed but for revents.
int linux_serial_fds(const LineWait wait[4], pollfd* fds, int max);

// Called once the poll on those entries has returned, whatever it returned
// (revents all zero when it failed or timed out): sets `came` on the lines
// that have something to read; notes a device that has hung up or failed
// and has nothing left to read, says so on standard error and closes it; at
// the timer's tick opens a gone device's path again if it names a device
// once more.
void linux_serial_after_wait(LineWait wait[4], const pollfd* fds, int n);

// From the first call on, the signals that would end or stop the program
// (SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE; SIGTSTP) and SIGCONT and
// SIGWINCH are caught: they only record what came, and the console's calls
// act on it on the program's own thread. The serial part calls it before it
// changes a device's settings, so that every way out that can be caught
// gives them back. The same first call sets the one way out that gives
// back everything the backend changed: the lines (linux_lines_give_back),
// then the terminal. Later calls do nothing.
void linux_catch_breaks();

// Every line given back its own settings, what was sent drained first, and
// closed (serial.cpp).
void linux_lines_give_back();

// The base address that the BIOS table shows for COM port `index` (0..3)
// whose device is `path`, found without opening the device (opening a real
// port raises DTR, which resets many boards). 0, absent, when the path is no
// character device, or when the kernel's directory of that device under
// `sysRoot` ("/sys": sysRoot/dev/char/MAJOR:MINOR) shows it is no terminal
// or a serial port with no UART behind it (type 0). Else the I/O address the
// kernel reports for it (its port attribute), or where it reports none (USB
// adapters, pseudo-terminals, no sysfs) the standard base of that COM port.
// A device that exists but that the user may not open is present.
unsigned short linux_probe_base(const char* path, int index, const char* sysRoot);

// When linux_probe_base finds the port absent, says why on standard error
// (why.h): "PATH: No such file or directory", "PATH: the kernel reports no
// UART there (its type is 0)" and the like. Nothing when it is present.
void linux_absent_why(const char* path, int index, const char* sysRoot);

// The reason linux_absent_why gives, without the path, into text: 1 when
// the port is absent, 0 (text left alone) when it is present.
int linux_absent_reason(const char* path, int index, const char* sysRoot, char* text, size_t size);

// The process that holds the device at `path`, as "held by NAME, pid N"
// into text: with byLock, the one with a flock on it (/proc/locks) first;
// else, or when none is found there, one with it open (/proc/PID/fd). 1 when
// one was found; 0 leaves text alone. Opens no device.
int linux_device_holder(const char* path, int byLock, char* text, size_t size);

// A hint for a device the user may not open: where its group may read and
// write it, that group (as a rule dialout) and how to join it; else who may
// open it (its owner; the members of a group without a name).
void linux_access_hint(const char* path, char* hint, size_t size);

// The termios c_cflag bits (CSIZE, CSTOPB, PARENB, PARODD, CMSPAR) of a
// line format.
unsigned linux_line_cflag(const LineFormat& format);

// Sets both line speeds of terminal `fd` to `rate` bit/s exactly; 1 on
// success. linux_speed: the output speed in bit/s, 0 when unknown.
int linux_exact_speed(int fd, unsigned rate);
unsigned linux_speed(int fd);
