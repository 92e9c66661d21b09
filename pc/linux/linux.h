// linux.h — what the parts of the Linux backend ask of one another, beside
// the seam it shares with the Windows one (pc/backend.h), whose lines
// serial.cpp and whose system_wait and line_poll wait.cpp provides. The
// parts meet in the one exit (exit.cpp) and the one wait (wait.cpp), never in
// each other: console.cpp and serial.cpp call nothing of one another.
//   linux_give_back_at_exit a part's give-back put on the one exit's list; the
//                           signals caught from the first on
//   signalsCame             what the caught signals recorded
//   linux_wake_fd / linux_wake_drain  the pipe through which a signal wakes the wait
//   linux_console_fds       descriptors of the console that a wait polls, and its time
//   linux_console_after_wait tells the console what that wait saw
//   linux_serial_fds        descriptors of the serial part that a wait polls
//   linux_serial_after_wait tells the serial part what that wait saw
//   linux_absent_reason     why a COM port's device is absent, as text
//   linux_not_a_line        why a device is never taken for a serial line
//   linux_device_holder     which process holds a device, as /proc tells
//   linux_access_hint       what to do when a device may not be opened
//   linux_speed_code        the termios constant of a line speed (serial_speed.cpp)
//   linux_exact_speed / linux_speed  a line speed set exactly, and read
//                           (termios2; serial_speed.cpp)
// What only the tests reach is in linux_hooks.h.
//
// Where received bytes wait: in the kernel's buffer of the device (a
// pseudo-terminal's writer blocks when it is full; nothing is dropped) until
// the UART's buffer is empty and its interrupt could be taken; then one read
// takes what the device has (up to 4096 bytes) into the UART (uart.cpp),
// from where it reaches the handler a byte per call into the stand-in.
#pragma once

#include <csignal>
#include <cstddef>
#include <poll.h>
#include <sys/types.h>

#include "backend.h"

// -- The one exit and the signals (exit.cpp) --

// Puts `giveBack` on the list that the exit walks (giveBackAtExit,
// exitlist.h), last put first; a part calls it before it changes what it
// borrows, each time (a second call with the same function adds nothing).
// The first call also catches the signals
// that would end or stop the program (SIGINT, SIGQUIT, SIGTERM, SIGHUP,
// SIGPIPE; SIGTSTP) and SIGCONT and SIGWINCH, but for those ignored from the
// start: they only record what came (signalsCame) and wake the wait, and
// the console acts on it on the program's own thread.
void linux_give_back_at_exit(void (*giveBack)());

// What the caught signals recorded, for the console to act on; each is
// cleared by whoever carries it out.
struct SignalsCame {
  volatile sig_atomic_t breakAsked = 0;    // SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE
  volatile sig_atomic_t stopAsked = 0;     // SIGTSTP
  volatile sig_atomic_t continued = 0;     // SIGCONT
  volatile sig_atomic_t widthChanged = 1;  // SIGWINCH: the screen's width is to be read (again)
  // A stop or a continuing came, or the console is not taken over yet: the
  // console's calls have work beyond their common case.
  volatile sig_atomic_t unsettled = 1;
};
extern SignalsCame signalsCame;

// The pipe's end that a caught signal makes readable, for a wait to poll;
// -1 when there is none. linux_wake_drain empties it once a wait has seen
// it (`p` its entry), so that it wakes no later wait.
int linux_wake_fd();
void linux_wake_drain(const pollfd& p);

// -- What the one wait asks of each part (wait.cpp) --

// Fills up to `max` entries of `fds` with the console's descriptors
// (standard input until it ends, the outputs that wait for the console) and
// lowers *timeout (ms, < 0: none) to when a key sequence that stopped short
// is to be given up. Takes the console over on first use. Returns how many.
int linux_console_fds(pollfd* fds, int max, int* timeout);

// Called once the poll on those entries has returned (revents all zero when
// it failed or timed out): input is looked for at the next key test, output
// that waited goes on.
void linux_console_after_wait(const pollfd* fds, int n);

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

// Why COM port `index` (0..3) whose device is `path` is absent, found
// without opening the device, into text ("No such file or directory", "the
// kernel reports no UART there (its type is 0)" and the like, the system's
// /sys asked): 1 when the port is absent, 0 (text left alone) when it is
// present. Where the port is present, and at which base, is line_probe's.
int linux_absent_reason(const char* path, int index, char* text, size_t size);

// Why the character device `rdev` is never taken for a serial line of the
// machine, for a person ("/dev/tty, the terminal of whoever opens it, is no
// serial line"), or nullptr: /dev/tty, the system's console (5:1), a
// virtual console (4:0 .. 4:63), a pseudo-terminal master (ptmx), the
// terminal this run is controlled from or has on its standard input, output
// or error. Opens nothing (serial.cpp).
const char* linux_not_a_line(dev_t rdev);

// The process that holds the device at `path`, as "held by NAME, pid N"
// into text: with byLock, the one with a flock on it (/proc/locks) first;
// else, or when none is found there, one with it open (/proc/PID/fd). 1 when
// one was found; 0 leaves text alone. Opens no device.
int linux_device_holder(const char* path, int byLock, char* text, size_t size);

// A hint for a device the user may not open: where its group may read and
// write it, that group (as a rule dialout) and how to join it; else who may
// open it (its owner; the members of a group without a name).
void linux_access_hint(const char* path, char* hint, size_t size);

// The termios code of `rate` bit/s (B50 .. B115200), 0 when it has none.
unsigned linux_speed_code(unsigned rate);

// Sets both line speeds of terminal `fd` to `rate` bit/s exactly; 1 on
// success. linux_speed: the output speed in bit/s, 0 when unknown.
int linux_exact_speed(int fd, unsigned rate);
unsigned linux_speed(int fd);
