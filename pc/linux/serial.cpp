// serial — the Linux backend's serial lines: the device behind each COM
// port's UART (pc/backend.h), and the part of pc_idle's wait that is theirs.
//
// The device is the UART's line: LCR and the divisor latch set its termios,
// MCR's DTR and RTS its modem lines, THR writes to it, RBR reads from it, LSR
// and MSR report what it can do. A COM port is present when its path says so
// (linux_probe_base), which opens nothing. It is opened at the first
// register access, and then it is the program's alone: a second program that
// wants it (a second sercap) is refused, as if no UART answered. Bytes from
// the device are read in chunks into the line and reach RBR one at a time
// (see linux.h). Why a port is absent or was refused is kept for
// pc_serial_why, which tells the user (holder.cpp finds who holds it).
//
// A device that hangs up or fails (a USB adapter pulled out) is said so on
// standard error at once and closed at once, so that the adapter put back
// comes back under the same name; what it had sent stays in the line. Four
// times a second its path is looked at, and once it names a device again
// that device is opened as the first one was and given the settings, DTR,
// RTS and break the program had set. The UART above sees only a line that
// was quiet for a while, and what it sent meanwhile is lost, as on a cable
// that was pulled out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include "backend.h"
#include "chips.h"
#include "com_devices.h"
#include "linux.h"
#include "pc.h"
#include "why.h"

namespace {

// One read of the device takes up to this much: what a terminal's kernel
// buffer holds at most.
const int heldSpace = 4096;

// How often the path of a device that has gone is looked at.
const long retryMs = 250;

struct Speed {
  unsigned rate;
  speed_t code;
};
const Speed speeds[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
                        {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
                        {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
                        {57600, B57600}, {115200, B115200}};

// Where taking a device failed, for the reason given to the user.
enum class OpenFailure { none, open, lock, notTerminal, settings };

// The device behind one UART.
struct Line {
  int fd = -1;              // the device, from the first register access on
  OpenFailure failed = OpenFailure::none;  // the last try to take it, and its errno
  int failedErrno = 0;
  bool ended = false;       // the device hung up or failed, and is closed: not back yet
  bool hangupTold = false;  // poll has just said it hung up: a read that finds nothing ends it
  termios saved{};          // its settings before, given back at the end
  // What the program has set, for the device that comes back in its place.
  termios set{};
  unsigned exactRate = 0;   // a speed that only termios2 gave, else 0
  unsigned char modem = 0;  // MCR_DTR, MCR_RTS as the program has them
  bool breakOn = false;
  unsigned char held[heldSpace];  // read from the device, not yet in RBR:
  int heldAt = 0, heldEnd = 0;    // held[heldAt..heldEnd) wait, in order
};

Line lines[4];
bool exitHookSet = false;
int retryTimer = -1;  // ticks while a line has gone, so its path is looked at

int ioctlRetry(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

int setAttr(int fd, const termios* t) {
  int r;
  do r = tcsetattr(fd, TCSANOW, t);
  while (r < 0 && errno == EINTR);
  return r;
}

// Opens the device for the program alone: a terminal, not yet locked by
// anyone else (flock: a second sercap, or a serial tool that locks the same
// way), and closed to further opens (TIOCEXCL, which root passes, hence the
// lock). -1 when any of it fails, and *failed and errno say where and why;
// the device is then left as it was.
int openDevice(const char* path, OpenFailure* failed) {
  int fd;
  // O_NONBLOCK: no wait for a carrier, and reads and writes never block.
  do fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *failed = OpenFailure::open;
    return -1;
  }
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked < 0 && errno == EINTR);
  int e = errno;
  bool terminal = isatty(fd);
  if (!terminal || locked != 0) {
    *failed = terminal ? OpenFailure::lock : OpenFailure::notTerminal;
    close(fd);
    errno = e;
    return -1;
  }
  ioctlRetry(fd, TIOCEXCL, nullptr);
  return fd;
}

// A small number from a sysfs attribute ("0x3F8", "4"); 1 when there is one.
bool sysNumber(const char* dir, const char* name, long* value) {
  char path[320];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32];
  ssize_t n;
  do n = read(fd, text, sizeof text - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  char* end;
  errno = 0;
  *value = strtol(text, &end, 0);
  return end != text && errno == 0;
}

void giveBack(Line& l) {
  if (l.fd < 0) return;
  // What was sent goes out under the settings it was sent with.
  int r;
  do r = tcsetattr(l.fd, TCSADRAIN, &l.saved);
  while (r < 0 && errno == EINTR);
  ioctlRetry(l.fd, TIOCNXCL, nullptr);
  close(l.fd);  // and with it the lock
  l.fd = -1;
}

void giveBackAll() {
  for (Line& l : lines) giveBack(l);
}

// Raw bytes, no flow control, no carrier: the line as a UART sees it.
void makeRaw(termios* t) {
  cfmakeraw(t);
  t->c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY | INPCK));
  t->c_cflag &= static_cast<tcflag_t>(~CRTSCTS);
  t->c_cflag |= CLOCAL | CREAD;
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

bool hungUp(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool holding(const Line& l) { return l.heldAt < l.heldEnd; }

int comOf(const Line& l) { return static_cast<int>(&l - lines); }

void armRetry(bool on) {
  if (retryTimer < 0) return;
  itimerspec t{};
  if (on) t.it_interval.tv_nsec = t.it_value.tv_nsec = retryMs * 1000000;
  timerfd_settime(retryTimer, 0, &t, nullptr);
}

bool anyGone() {
  for (const Line& l : lines)
    if (l.ended) return true;
  return false;
}

// The device has hung up (err 0) or failed with err: said once, closed now.
void lose(Line& l, int err) {
  if (l.ended) return;
  const char* path = comDevice[comOf(l)];
  if (err) whyErrno(path, err, "the device failed or was unplugged; waiting for it to come back");
  else why(path, "the device hung up or was unplugged; waiting for it to come back");
  close(l.fd);
  l.fd = -1;
  l.ended = true;
  armRetry(true);
}

// Errors that say the device itself is gone, not that it lacks a request.
bool deviceGone(int err) { return err == EIO || err == ENODEV || err == ENXIO; }

// Reads what the device has, up to heldSpace bytes, into held; notes a
// device that has hung up or failed.
void readDevice(Line& l) {
  ssize_t r = read(l.fd, l.held, sizeof l.held);
  if (r > 0) {
    l.heldAt = 0;
    l.heldEnd = static_cast<int>(r);
  } else if (r == 0) {
    if (l.hangupTold || hungUp(l.fd)) lose(l, 0);
  } else if (errno == EAGAIN || errno == EINTR) {
    if (l.hangupTold) lose(l, 0);
  } else {
    lose(l, l.hangupTold ? 0 : errno);
  }
}

// A line that has gone, opened again once its path names a terminal that
// can be had, exactly as the first time, with what the program had set.
// Quiet while it cannot be: the node of an adapter being pulled out may
// still be there for a moment, and one being put back may not yet be
// usable.
void comeBack(int com) {
  Line& l = lines[com];
  struct stat st;
  if (!l.ended || stat(comDevice[com], &st) != 0 || !S_ISCHR(st.st_mode)) return;
  OpenFailure failed;
  int fd = openDevice(comDevice[com], &failed);
  if (fd < 0) return;
  if (hungUp(fd) || setAttr(fd, &l.set) != 0) {
    close(fd);
    return;
  }
  if (l.exactRate) linux_exact_speed(fd, l.exactRate);
  // The open raised DTR and RTS; the program may have had them down.
  int up = ((l.modem & MCR_DTR) ? TIOCM_DTR : 0) | ((l.modem & MCR_RTS) ? TIOCM_RTS : 0);
  int down = (TIOCM_DTR | TIOCM_RTS) & ~up;
  if (up) ioctlRetry(fd, TIOCMBIS, &up);
  if (down) ioctlRetry(fd, TIOCMBIC, &down);
  if (l.breakOn) ioctlRetry(fd, TIOCSBRK, nullptr);
  l.fd = fd;
  l.ended = false;
  why(comDevice[com], "the device is back; opened again with the same settings");
  if (!anyGone()) armRetry(false);
}

}  // namespace

unsigned short line_probe(int com) { return linux_probe_base(comDevice[com], com, "/sys"); }

// The first access to the UART: the device is opened and made raw, keeping
// its speed and format, which the registers then show. Whatever waited in
// the device is dropped: on the PC the UART held at most one stale byte,
// which the driver discards; nothing older belongs to the program. From here
// on every way out that can be caught gives the device its settings back.
int line_open(int com, LineSettings* settings) {
  Line& l = lines[com];
  linux_catch_breaks();
  l.failed = OpenFailure::none;
  int fd = openDevice(comDevice[com], &l.failed);
  if (fd < 0 || tcgetattr(fd, &l.saved) != 0) {
    l.failedErrno = errno;
    if (fd >= 0) {
      l.failed = OpenFailure::settings;
      close(fd);
    }
    return 0;
  }
  l.fd = fd;
  if (!exitHookSet) {
    exitHookSet = true;
    atexit(giveBackAll);
  }
  tcflush(fd, TCIFLUSH);
  termios t = l.saved;
  const tcflag_t format = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  tcflag_t kept = t.c_cflag & format;
  makeRaw(&t);  // leaves the speed alone
  t.c_cflag = (t.c_cflag & ~format) | kept;
  setAttr(fd, &t);
  if (tcgetattr(fd, &l.set) != 0) l.set = t;
  if (retryTimer < 0) retryTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);

  unsigned char lcr = 0;
  switch (kept & CSIZE) {
    case CS5: lcr = 0; break;
    case CS6: lcr = 1; break;
    case CS7: lcr = 2; break;
    default: lcr = 3; break;
  }
  if (kept & CSTOPB) lcr |= 0x04;
  if (kept & PARENB) {
    lcr |= 0x08;
    if (!(kept & PARODD)) lcr |= 0x10;
    if (kept & CMSPAR) lcr |= 0x20;
  }
  settings->format = lcr;
  settings->rate = linux_speed(fd);
  settings->modem = 0;
  int bits = 0;
  if (ioctlRetry(fd, TIOCMGET, &bits) == 0) {
    if (bits & TIOCM_DTR) settings->modem |= MCR_DTR;
    if (bits & TIOCM_RTS) settings->modem |= MCR_RTS;
  }
  l.modem = settings->modem;
  return 1;
}

unsigned linux_line_cflag(unsigned char lcr) {
  static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
  tcflag_t c = sizes[lcr & 0x03];
  if (lcr & 0x04) c |= CSTOPB;
  if (lcr & 0x08) {
    c |= PARENB;
    if (!(lcr & 0x10)) c |= PARODD;
    if (lcr & 0x20) c |= CMSPAR;
  }
  return c;
}

int line_set_format(int com, unsigned char format, unsigned rate) {
  Line& l = lines[com];
  termios t;
  if (l.ended || tcgetattr(l.fd, &t) != 0) return 0;
  makeRaw(&t);
  t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR));
  t.c_cflag |= linux_line_cflag(format);
  bool exact = true;
  if (rate) {
    exact = false;
    for (const Speed& s : speeds)
      if (s.rate == rate) {
        cfsetispeed(&t, s.code);
        cfsetospeed(&t, s.code);
        exact = true;
      }
  }
  setAttr(l.fd, &t);
  l.exactRate = 0;
  if (!exact && linux_exact_speed(l.fd, rate)) {
    l.exactRate = rate;  // which termios alone cannot set again
  } else if (!exact) {
    // No exact rate on this device: the nearest one termios has.
    const Speed* best = &speeds[0];
    for (const Speed& s : speeds)
      if ((s.rate > rate ? s.rate - rate : rate - s.rate) < (best->rate > rate ? best->rate - rate : rate - best->rate))
        best = &s;
    cfsetispeed(&t, best->code);
    cfsetospeed(&t, best->code);
    setAttr(l.fd, &t);
  }
  if (tcgetattr(l.fd, &l.set) != 0) l.set = t;
  return 1;
}

void line_set_modem(int com, unsigned char raise, unsigned char drop) {
  Line& l = lines[com];
  l.modem = static_cast<unsigned char>((l.modem | raise) & ~drop);
  if (l.ended) return;
  int fd = l.fd;
  int bits;
  if (raise) {
    bits = ((raise & MCR_DTR) ? TIOCM_DTR : 0) | ((raise & MCR_RTS) ? TIOCM_RTS : 0);
    ioctlRetry(fd, TIOCMBIS, &bits);
  }
  if (drop) {
    bits = ((drop & MCR_DTR) ? TIOCM_DTR : 0) | ((drop & MCR_RTS) ? TIOCM_RTS : 0);
    ioctlRetry(fd, TIOCMBIC, &bits);
  }
}

void line_set_break(int com, bool on) {
  Line& l = lines[com];
  l.breakOn = on;
  if (!l.ended) ioctlRetry(l.fd, on ? TIOCSBRK : TIOCCBRK, nullptr);
}

unsigned char line_modem_inputs(int com) {
  Line& l = lines[com];
  int bits = 0;
  // A device without modem lines (a pseudo-terminal) reads as a ready line.
  if (l.ended) return MSR_CTS | MSR_DSR | MSR_DCD;
  if (ioctlRetry(l.fd, TIOCMGET, &bits) < 0) {
    if (deviceGone(errno)) lose(l, errno);
    return MSR_CTS | MSR_DSR | MSR_DCD;
  }
  unsigned char in = 0;
  if (bits & TIOCM_CTS) in |= MSR_CTS;
  if (bits & TIOCM_DSR) in |= MSR_DSR;
  if (bits & TIOCM_RNG) in |= MSR_RI;
  if (bits & TIOCM_CD) in |= MSR_DCD;
  return in;
}

// THR's byte goes to the kernel's buffer of the device; while that is full
// it waits in THR, and THRE is clear.
int line_write(int com, unsigned char byte) {
  Line& l = lines[com];
  if (l.ended) return 1;
  ssize_t r;
  do r = write(l.fd, &byte, 1);
  while (r < 0 && errno == EINTR);
  if (r == 1) return 1;
  if (r < 0 && errno != EAGAIN) {
    lose(l, errno);
    return 1;
  }
  return 0;
}

void line_wait(int com, int ms) {
  const Line& l = lines[com];
  if (l.fd < 0 || l.ended) return;
  // A signal that ends the wait early only makes it shorter.
  pollfd p{l.fd, POLLOUT, 0};
  poll(&p, 1, ms);
}

// The kernel's buffer is not asked: TEMT follows THRE.
int line_sent(int) { return 1; }

// From held, or else from the device.
int line_receive(int com, unsigned char* byte) {
  Line& l = lines[com];
  if (!holding(l) && !l.ended) readDevice(l);
  if (!holding(l)) return 0;
  *byte = l.held[l.heldAt++];
  return 1;
}

int line_ended(int com) { return lines[com].ended ? 1 : 0; }

void line_reset() {
  giveBackAll();
  for (Line& l : lines) l = Line();
  armRetry(false);
}

int linux_serial_fds(pollfd* fds, int max) {
  unsigned char irqs = cpu_open_irqs();
  int n = 0;
  for (int com = 0; com < 4; com++) {
    const Line& l = lines[com];
    if (n >= max) break;
    if (l.fd < 0 || l.ended) continue;
    short events = 0;
    if (uart_receive_open(com, irqs) && !holding(l)) events |= POLLIN;
    if (uart_transmit_waiting(com)) events |= POLLOUT;
    if (events) fds[n++] = pollfd{l.fd, events, 0};
  }
  // A line that has gone has no entry of its own: this one stands for it.
  if (n < max && retryTimer >= 0 && anyGone()) fds[n++] = pollfd{retryTimer, POLLIN, 0};
  return n;
}

int linux_serial_ready() {
  unsigned char irqs = cpu_open_irqs();
  for (int com = 0; com < 4; com++)
    if (holding(lines[com]) && uart_receive_open(com, irqs)) return 1;
  return 0;
}

void linux_serial_after_wait(const pollfd* fds, int n) {
  // Without a timer a gone device's path is looked at after every wait.
  bool tick = retryTimer < 0;
  for (int i = 0; i < n; i++) {
    if (fds[i].fd == retryTimer && retryTimer >= 0) {
      unsigned long long ticks;
      if (fds[i].revents && read(retryTimer, &ticks, sizeof ticks) > 0) tick = true;
      continue;
    }
    if (!(fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
    for (int com = 0; com < 4; com++) {
      Line& l = lines[com];
      if (l.fd != fds[i].fd || l.ended) continue;
      // A device that has hung up leaves the wait once it has nothing left
      // to read, so a wait never returns at once for it again.
      if (fds[i].revents & POLLNVAL) lose(l, EBADF);
      uart_transmit(com);
      l.hangupTold = true;
      uart_fetch(com);
      l.hangupTold = false;
    }
  }
  if (tick)
    for (int com = 0; com < 4; com++) comeBack(com);
  cpu_dispatch();
}

int pc_arrived() {
  if (linux_serial_ready()) {
    linux_serial_after_wait(nullptr, 0);
    return 1;
  }
  pollfd fds[5];  // the lines, and the timer of a line that has gone
  int n = linux_serial_fds(fds, 5);
  if (n == 0) return 0;
  if (poll(fds, static_cast<nfds_t>(n), 0) <= 0)
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  int came = 0;
  for (int i = 0; i < n; i++)
    if ((fds[i].revents & POLLIN) && fds[i].fd != retryTimer) came = 1;
  linux_serial_after_wait(fds, n);
  return came;
}

namespace {

// Whether the device at `path` stands for a COM port, found without opening
// it: its base address, or 0 with *absent saying why (and *err the errno of
// a call that failed, else 0).
unsigned short probe(const char* path, int index, const char* sysRoot, const char** absent, int* err) {
  *absent = nullptr;
  *err = 0;
  struct stat st;
  if (index < 0 || index >= 4) {
    *absent = "no such COM port";
    return 0;
  }
  if (stat(path, &st) != 0) {
    *err = errno;
    return 0;
  }
  if (!S_ISCHR(st.st_mode)) {
    *absent = "not a device (a serial port is a character device)";
    return 0;
  }
  unsigned short base = comStandardBase[index];
  char dir[256];
  snprintf(dir, sizeof dir, "%s/dev/char/%u:%u", sysRoot, major(st.st_rdev), minor(st.st_rdev));
  char sub[320], target[256];
  snprintf(sub, sizeof sub, "%s/subsystem", dir);
  ssize_t n = readlink(sub, target, sizeof target - 1);
  // Not in sysfs (a pseudo-terminal, no /sys): the device node alone says it.
  if (n < 0) return base;
  target[n] = 0;
  const char* cls = strrchr(target, '/');
  if (strcmp(cls ? cls + 1 : target, "tty") != 0) {
    *absent = "not a serial device (the kernel reports no terminal there)";
    return 0;
  }
  long value;
  if (sysNumber(dir, "type", &value) && value == 0) {
    *absent = "the kernel reports no UART there (its type is 0)";
    return 0;
  }
  if (sysNumber(dir, "port", &value) && value > 0 && value <= 0xFFFF) base = static_cast<unsigned short>(value);
  return base;
}

}  // namespace

unsigned short linux_probe_base(const char* path, int index, const char* sysRoot) {
  const char* absent;
  int err;
  return probe(path, index, sysRoot, &absent, &err);
}

void linux_absent_why(const char* path, int index, const char* sysRoot) {
  const char* absent;
  int err;
  if (probe(path, index, sysRoot, &absent, &err)) return;
  bool dev = strncmp(path, "/dev/", 5) == 0;
  if (err) whyErrno(path, err, err == ENOENT && dev ? "is the adapter plugged in? ls /dev/serial/by-id" : nullptr);
  else why(path, absent);
}

void pc_serial_why(int index) {
  if (index < 0 || index >= 4) return;
  const char* path = comDevice[index];
  unsigned short base = linux_probe_base(path, index, "/sys");
  if (base == 0) {
    linux_absent_why(path, index, "/sys");
    return;
  }
  if (base >= 0x700) {
    char reason[160];
    snprintf(reason, sizeof reason, "the kernel reports it at I/O address %X, which has no interrupt line the PC's driver can use", base);
    why(path, reason);
    return;
  }
  const Line& l = lines[index];
  char hint[200];
  switch (l.failed) {
    case OpenFailure::none:
      break;
    case OpenFailure::open:
      if (l.failedErrno == EACCES || l.failedErrno == EPERM) {
        linux_access_hint(path, hint, sizeof hint);
        whyErrno(path, l.failedErrno, hint);
      } else if (l.failedErrno == EBUSY) {
        if (!linux_device_holder(path, false, hint, sizeof hint))
          snprintf(hint, sizeof hint, "another program has it for itself alone");
        whyErrno(path, l.failedErrno, hint);
      } else {
        whyErrno(path, l.failedErrno);
      }
      break;
    case OpenFailure::lock:
      if (l.failedErrno == EWOULDBLOCK) {
        char reason[240] = "locked by another program";
        if (linux_device_holder(path, true, hint, sizeof hint)) snprintf(reason, sizeof reason, "locked: %s", hint);
        why(path, reason);
      } else {
        whyErrno(path, l.failedErrno);
      }
      break;
    case OpenFailure::notTerminal:
      why(path, "not a terminal device");
      break;
    case OpenFailure::settings:
      whyErrno(path, l.failedErrno, "its terminal settings cannot be read");
      break;
  }
}
