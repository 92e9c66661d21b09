// linux.h — what the parts of the Linux backend ask of one another, beside
// what the backend shares with the Windows one (pc/backend.h: the CPU side,
// the UARTs' register model, and the lines that serial.cpp gives it).
//   linux_serial_fds        descriptors of the serial part that pc_idle waits on
//   linux_serial_ready      whether the serial part can hand a byte on without a wait
//   linux_serial_after_wait tells the serial part what that wait saw
//   linux_catch_breaks      the break, stop and resize signals caught from now on
//   linux_probe_base        a COM port's base address, found without opening it
//   linux_absent_why        why that probe finds a port absent, on standard error
//   linux_device_holder     which process holds a device, as /proc tells
//   linux_access_hint       what to do when a device may not be opened
//   linux_line_cflag        the termios format bits of an LCR value
//   linux_exact_speed / linux_speed  a line speed that termios has no
//                           constant for (termios2; serial_speed.cpp)
//
// How interrupts are delivered. All of pc_linux belongs to one thread, the
// one that runs main: there is no receiver thread and no signal. An
// interrupt is taken on that thread, at the end of a call into the stand-in
// (port_in, port_out, cpu_enable, vector_set, linux_serial_after_wait), when
// the interrupt flag is set, no handler is running, the 8259 lets the IRQ
// through (unmasked, not in service) and the UART holds its line up (OUT2
// and an enabled cause: IER bit 0 and a byte in RBR). The handler's own calls
// take no interrupt. So a section between cpu_disable and cpu_enable really
// excludes the handler, a handler never nests, and the driver's state is
// touched by one thread only: nothing to lock, nothing for a race.
//
// Where received bytes wait. A UART's RBR holds one byte; the rest wait in
// the kernel's buffer of the device (a pseudo-terminal's writer blocks when
// it is full; nothing is dropped) and in the line that serial.cpp keeps for
// the UART, which takes whatever the device has in one read (up to 4096
// bytes) once its own bytes are used up. From there they reach RBR one at a
// time: the next one only once RBR is empty, never in a handler, and only
// when it can be handed on at once (its interrupt can be taken) or the
// program reads LSR or RBR itself. So at most one byte per UART reaches the handler per call into
// the stand-in, and a program that takes one byte out of the driver per
// pass of its loop never overflows the driver's ring buffer through the
// stand-in's doing, however fast the device delivers, while the device is
// read once per chunk rather than once per byte.
//
// So a program that waits for received bytes must come back to the stand-in:
// when it has nothing to do it calls pc_idle, which hands on a byte the
// line holds at once, without a system call, and otherwise waits in a poll
// that wakes as soon as the device has bytes; a byte reaches the handler in
// linux_serial_after_wait, before pc_idle returns.
#pragma once

#include <cstddef>
#include <poll.h>

// Fills up to `max` entries of `fds` with the descriptors (and events) that
// the serial part needs pc_idle to wait on; returns how many it filled (at
// most one per COM port, so 4 entries always suffice). Call it right before
// each poll: the set follows the UARTs' state. It never asks for a wait that
// would return at once with nothing to do: POLLIN only while RBR is empty,
// the line holds no byte, and a byte could be handed to the handler at once
// (so none while the interrupt flag is clear or the IRQ is masked), POLLOUT
// only while a byte written to THR waits for the device, nothing for a
// device that has hung up or failed (it is closed at once). While one has,
// a timer stands in its place and wakes the wait four times a second, so
// that its path is looked at again; that never returns at once either.
// Entries must not be changed but for revents.
int linux_serial_fds(pollfd* fds, int max);

// 1 when a UART holds a received byte that it could hand to the handler
// now: then a wait must not be made, and linux_serial_after_wait(nullptr, 0)
// hands it on. Makes no system call.
int linux_serial_ready();

// Called by pc_idle once its poll has returned, whatever it returned, with
// the entries that linux_serial_fds filled and their revents (all zero when
// poll failed or timed out). Reads what woke the wait into the UART and
// takes the interrupt it raises, so the handler has run when pc_idle
// returns; notes a device that has hung up or failed, says so on standard
// error and closes it; at the timer's tick opens a gone device's path again
// if it names a device once more (serial.cpp).
void linux_serial_after_wait(const pollfd* fds, int n);

// From the first call on, the signals that would end or stop the program
// (SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE; SIGTSTP) and SIGCONT and
// SIGWINCH are caught: they only record what came, and the console's calls
// act on it on the program's own thread. The serial part calls it before it
// changes a device's settings, so that every way out that can be caught
// gives them back. Later calls do nothing.
void linux_catch_breaks();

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

// The process that holds the device at `path`, as "held by NAME, pid N"
// into text: with byLock, the one with a flock on it (/proc/locks) first;
// else, or when none is found there, one with it open (/proc/PID/fd). 1 when
// one was found; 0 leaves text alone. Opens no device.
int linux_device_holder(const char* path, int byLock, char* text, size_t size);

// A hint for a device the user may not open: the group it belongs to (as a
// rule dialout) and how to join it.
void linux_access_hint(const char* path, char* hint, size_t size);

// The termios c_cflag bits (CSIZE, CSTOPB, PARENB, PARODD, CMSPAR) of the
// line format in LCR bits 0..5.
unsigned linux_line_cflag(unsigned char lcr);

// Sets both line speeds of terminal `fd` to `rate` bit/s exactly; 1 on
// success. linux_speed: the output speed in bit/s, 0 when unknown.
int linux_exact_speed(int fd, unsigned rate);
unsigned linux_speed(int fd);
