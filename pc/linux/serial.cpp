// serial — the Linux backend's serial lines: the device behind each COM
// port's UART (pc/backend.h), and the part of pc_idle's wait that is theirs.
//
// The device is the UART's line: its format and speed are its termios, its
// outputs and inputs the modem lines (TIOCMGET and the like), and what has
// come is one read of what the device holds. A COM port is present when its
// path says so (linux_probe_base), which opens nothing. It is opened at the
// first register access, and then it is the program's alone: a second
// program that wants it (a second sercap) is refused, as if no UART
// answered. Why a port is absent or was refused is kept for pc_serial_why,
// which tells the user (holder.cpp finds who holds it).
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
#include "com_devices.h"
#include "linux.h"
#include "lines.h"
#include "retry_linux.h"
#include "pc.h"
#include "why.h"

namespace {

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

// The device behind one UART. While its line has ended (hung up or failed)
// it is closed, fd -1, until it is back.
struct Device {
  int fd = -1;              // the device, from the first register access on
  OpenFailure failed = OpenFailure::none;  // the last try to take it, and its errno
  int failedErrno = 0;
  termios saved{};          // its settings before, given back at the end
  dev_t rdev = 0;           // the device it was when it was last opened
  // The settings the program has set, for the device that comes back in its
  // place (its DTR, RTS and break are the line's own record).
  termios set{};
  unsigned exactRate = 0;   // a speed that only termios2 gave, else 0
};

using ComLine = Line<Device>;
ComLine lines[4];
int retryTimer = -1;  // ticks while a line has gone, so its path is looked at

int ioctlRetry(int fd, unsigned long request, void* arg) {
  return again([&] { return ioctl(fd, request, arg); });
}

int setAttr(int fd, const termios* t) {
  return again([&] { return tcsetattr(fd, TCSANOW, t); });
}

// Opens the device for the program alone: a terminal, not yet locked by
// anyone else (flock: a second sercap, or a serial tool that locks the same
// way), and closed to further opens (TIOCEXCL, which root passes, hence the
// lock). -1 when any of it fails, and *failed and errno say where and why;
// the device is then left as it was.
int openDevice(const char* path, OpenFailure* failed) {
  // O_NONBLOCK: no wait for a carrier, and reads and writes never block.
  int fd = again([&] { return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    *failed = OpenFailure::open;
    return -1;
  }
  int locked = again([&] { return flock(fd, LOCK_EX | LOCK_NB); });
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
  ssize_t n = again([&] { return read(fd, text, sizeof text - 1); });
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  char* end;
  errno = 0;
  *value = strtol(text, &end, 0);
  return end != text && errno == 0;
}

void giveBack(ComLine& l) {
  Device& d = l.dev;
  if (d.fd < 0) return;
  // What was sent goes out under the settings it was sent with.
  again([&] { return tcsetattr(d.fd, TCSADRAIN, &d.saved); });
  ioctlRetry(d.fd, TIOCNXCL, nullptr);
  close(d.fd);  // and with it the lock
  d.fd = -1;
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

int comOf(const ComLine& l) { return static_cast<int>(&l - lines); }

void armRetry(bool on) {
  if (retryTimer < 0) return;
  itimerspec t{};
  if (on) t.it_interval.tv_nsec = t.it_value.tv_nsec = retryMs * 1000000;
  timerfd_settime(retryTimer, 0, &t, nullptr);
}

bool anyGone() {
  for (const ComLine& l : lines)
    if (l.ended) return true;
  return false;
}

// The device has hung up (err 0) or failed with err: said once, closed now.
void lose(ComLine& l, int err) {
  if (l.ended) return;
  l.ended = true;
  line_tell_end(l, comOf(l), err,
                err ? "the device failed or was unplugged; waiting for it to come back"
                    : "the device hung up or was unplugged; waiting for it to come back");
  close(l.dev.fd);
  l.dev.fd = -1;
  armRetry(true);
}

// Errors that say the device itself is gone, not that it lacks a request.
bool deviceGone(int err) { return err == EIO || err == ENODEV || err == ENXIO; }

// DTR and RTS up or down as given, each with one request.
void setOutputs(int fd, bool dtr, bool rts) {
  int up = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int down = (TIOCM_DTR | TIOCM_RTS) & ~up;
  if (up) ioctlRetry(fd, TIOCMBIS, &up);
  if (down) ioctlRetry(fd, TIOCMBIC, &down);
}

// The slave of a pseudo-terminal pair (the kernel's majors 136 to 143).
bool isPseudoTerminal(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

// Whatever waited in the device dropped, then its input made raw, its own
// format and speed kept: as a line is taken, the first time and again.
// `t` holds its settings; the raw ones are returned.
termios flushRaw(int fd, termios t) {
  tcflush(fd, TCIFLUSH);
  const tcflag_t format = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  tcflag_t kept = t.c_cflag & format;
  makeRaw(&t);  // leaves the speed alone
  t.c_cflag = (t.c_cflag & ~format) | kept;
  setAttr(fd, &t);
  return t;
}

// A line that has gone, opened again once its path names a device that
// passes the checks of the first open (a terminal with a UART behind it, as
// the probe finds it, of the same kind as the first: the same major number)
// and can be had, exactly as the first time: flushed, raw, then given what
// the program had set. A device other than the first is given back at the
// end what it had when it was opened here. Quiet while it cannot be: the
// node of an adapter being pulled out may still be there for a moment, and
// one being put back may not yet be usable.
void comeBack(int com) {
  ComLine& l = lines[com];
  Device& d = l.dev;
  struct stat st, at;
  if (!l.ended || stat(comPath(com), &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != major(d.rdev))
    return;
  unsigned short base = linux_probe_base(comPath(com), com, "/sys");
  if (base == 0 || base >= 0x700) return;
  OpenFailure failed;
  int fd = openDevice(comPath(com), &failed);
  if (fd < 0) return;
  termios own;
  if (fstat(fd, &at) != 0 || at.st_rdev != st.st_rdev || hungUp(fd) || tcgetattr(fd, &own) != 0) {
    close(fd);
    return;
  }
  flushRaw(fd, own);
  if (setAttr(fd, &d.set) != 0) {
    setAttr(fd, &own);
    close(fd);
    return;
  }
  // The same device number is the same port (an adapter put back where it
  // was, a line that failed for a moment), which gets back at the end what
  // it had at the first open; any other device, and a pseudo-terminal
  // (a new pair each time, whatever its number), what it had now.
  if (at.st_rdev != d.rdev || isPseudoTerminal(at.st_rdev)) d.saved = own;
  d.rdev = at.st_rdev;
  if (d.exactRate) linux_exact_speed(fd, d.exactRate);
  // The open raised DTR and RTS; the program may have had them down.
  setOutputs(fd, l.dtr, l.rts);
  if (l.breakOn) ioctlRetry(fd, TIOCSBRK, nullptr);
  d.fd = fd;
  line_back(l);
  why(comPath(com), "the device is back; opened again with the same settings");
  if (!anyGone()) armRetry(false);
}

}  // namespace

// A port that no table or build gives a device is absent, as on a PC
// without that chip.
unsigned short line_probe(int com) {
  const char* path = comPath(com);
  return path[0] ? linux_probe_base(path, com, "/sys") : 0;
}

// The first access to the UART: the device is opened and made raw, keeping
// its speed and format, which the registers then show. Whatever waited in
// the device is dropped: on the PC the UART held at most one stale byte,
// which the driver discards; nothing older belongs to the program. From here
// on every way out that can be caught gives the device its settings back.
int line_open(int com, LineSettings* settings) {
  ComLine& l = lines[com];
  Device& d = l.dev;
  linux_catch_breaks();
  d.failed = OpenFailure::none;
  int fd = openDevice(comPath(com), &d.failed);
  if (fd < 0 || tcgetattr(fd, &d.saved) != 0) {
    d.failedErrno = errno;
    if (fd >= 0) {
      d.failed = OpenFailure::settings;
      close(fd);
    }
    return 0;
  }
  d.fd = fd;
  struct stat st;
  d.rdev = fstat(fd, &st) == 0 ? st.st_rdev : 0;
  termios t = flushRaw(fd, d.saved);
  if (tcgetattr(fd, &d.set) != 0) d.set = t;
  tcflag_t kept = d.saved.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  if (retryTimer < 0) retryTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);

  LineFormat& f = settings->format;
  switch (kept & CSIZE) {
    case CS5: f.dataBits = 5; break;
    case CS6: f.dataBits = 6; break;
    case CS7: f.dataBits = 7; break;
    default: f.dataBits = 8; break;
  }
  f.stopBits = (kept & CSTOPB) ? 2 : 1;
  if (!(kept & PARENB)) f.parity = Parity::none;
  else if (kept & CMSPAR) f.parity = (kept & PARODD) ? Parity::mark : Parity::space;
  else f.parity = (kept & PARODD) ? Parity::odd : Parity::even;
  settings->rate = linux_speed(fd);
  int bits = 0;
  if (ioctlRetry(fd, TIOCMGET, &bits) == 0) {
    settings->dtr = (bits & TIOCM_DTR) != 0;
    settings->rts = (bits & TIOCM_RTS) != 0;
  }
  l.dtr = settings->dtr;
  l.rts = settings->rts;
  return 1;
}

unsigned linux_line_cflag(const LineFormat& f) {
  static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
  tcflag_t c = sizes[f.dataBits >= 5 && f.dataBits <= 8 ? f.dataBits - 5 : 3];
  if (f.stopBits > 1) c |= CSTOPB;
  switch (f.parity) {
    case Parity::none: break;
    case Parity::odd: c |= PARENB | PARODD; break;
    case Parity::even: c |= PARENB; break;
    case Parity::mark: c |= PARENB | PARODD | CMSPAR; break;
    case Parity::space: c |= PARENB | CMSPAR; break;
  }
  return c;
}

// A rate with a B constant through termios; any other through termios2,
// where the device can have it.
LineSet line_set_format(int com, const LineFormat& format, unsigned rate) {
  ComLine& l = lines[com];
  Device& d = l.dev;
  termios t;
  if (l.ended || tcgetattr(d.fd, &t) != 0) return LineSet::later;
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
  setAttr(d.fd, &t);
  bool had = exact;
  if (!exact && linux_exact_speed(d.fd, rate)) {
    d.exactRate = rate;  // which termios alone cannot set again
    had = true;
  } else if (rate && exact) {
    d.exactRate = 0;
  }
  if (tcgetattr(d.fd, &d.set) != 0) d.set = t;
  return had ? LineSet::done : LineSet::noSuchRate;
}

void line_set_outputs(int com, bool dtr, bool rts) {
  ComLine& l = lines[com];
  LineOutputChange c = line_set_outputs_as(l, dtr, rts);
  if (l.ended) return;
  int up = (c.dtr && dtr ? TIOCM_DTR : 0) | (c.rts && rts ? TIOCM_RTS : 0);
  int down = (c.dtr && !dtr ? TIOCM_DTR : 0) | (c.rts && !rts ? TIOCM_RTS : 0);
  if (up) ioctlRetry(l.dev.fd, TIOCMBIS, &up);
  if (down) ioctlRetry(l.dev.fd, TIOCMBIC, &down);
}

void line_set_break(int com, bool on) {
  ComLine& l = lines[com];
  l.breakOn = on;
  if (!l.ended) ioctlRetry(l.dev.fd, on ? TIOCSBRK : TIOCCBRK, nullptr);
}

LineInputs line_inputs(int com) {
  ComLine& l = lines[com];
  int bits = 0;
  // A device without modem lines (a pseudo-terminal) reads as a ready line.
  if (l.ended) return LineInputs();
  if (ioctlRetry(l.dev.fd, TIOCMGET, &bits) < 0) {
    if (deviceGone(errno)) lose(l, errno);
    return LineInputs();
  }
  LineInputs in;
  in.cts = bits & TIOCM_CTS;
  in.dsr = bits & TIOCM_DSR;
  in.ri = bits & TIOCM_RNG;
  in.dcd = bits & TIOCM_CD;
  return in;
}

// THR's byte goes to the kernel's buffer of the device; while that is full
// it waits in THR, and THRE is clear.
int line_write(int com, unsigned char byte) {
  ComLine& l = lines[com];
  if (l.ended) return 1;
  ssize_t r = again([&] { return write(l.dev.fd, &byte, 1); });
  if (r == 1) return 1;
  if (r < 0 && errno != EAGAIN) {
    lose(l, errno);
    return 1;
  }
  return 0;
}

void line_wait(int com, int ms) {
  const ComLine& l = lines[com];
  if (l.dev.fd < 0 || l.ended) return;
  // A signal that ends the wait early only makes it shorter.
  pollfd p{l.dev.fd, POLLOUT, 0};
  poll(&p, 1, ms);
}

// The kernel's buffer is not asked: TEMT follows THRE.
int line_sent(int) { return 1; }

// One read of what the device holds; notes a device that has hung up or
// failed.
int line_read(int com, unsigned char* into, int room, bool*) {
  ComLine& l = lines[com];
  if (l.ended) return 0;
  ssize_t r = read(l.dev.fd, into, static_cast<size_t>(room));
  if (r > 0) return static_cast<int>(r);
  if (r == 0) {
    if (hungUp(l.dev.fd)) lose(l, 0);
  } else if (errno != EAGAIN && errno != EINTR) {
    lose(l, errno);
  }
  return 0;
}

int line_ended(int com) { return lines[com].ended ? 1 : 0; }

void linux_lines_give_back() { lines_give_back(lines, giveBack); }

void line_reset() {
  lines_reset(lines, giveBack);
  armRetry(false);
  comPortsForget();
}

int linux_serial_fds(const LineWait wait[4], pollfd* fds, int max) {
  int n = 0;
  for (int com = 0; com < 4; com++) {
    const ComLine& l = lines[com];
    if (n >= max) break;
    if (l.dev.fd < 0 || l.ended) continue;
    short events = 0;
    if (wait[com].receive) events |= POLLIN;
    if (wait[com].transmit) events |= POLLOUT;
    if (events) fds[n++] = pollfd{l.dev.fd, events, 0};
  }
  // A line that has gone has no entry of its own: this one stands for it.
  if (n < max && retryTimer >= 0 && anyGone()) fds[n++] = pollfd{retryTimer, POLLIN, 0};
  return n;
}

void linux_serial_after_wait(LineWait wait[4], const pollfd* fds, int n) {
  // Without a timer a gone device's path is looked at after every wait.
  bool tick = retryTimer < 0;
  for (int i = 0; i < n; i++) {
    if (fds[i].fd == retryTimer && retryTimer >= 0) {
      unsigned long long ticks;
      if (fds[i].revents && read(retryTimer, &ticks, sizeof ticks) > 0) tick = true;
      continue;
    }
    if (!fds[i].revents) continue;
    for (int com = 0; com < 4; com++) {
      ComLine& l = lines[com];
      if (l.dev.fd != fds[i].fd || l.ended) continue;
      if (fds[i].revents & POLLIN) wait[com].came = true;
      if (!(fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
      // A device that has hung up leaves the wait once it has nothing left
      // to read, so a wait never returns at once for it again.
      int waiting = 0;
      if (fds[i].revents & POLLNVAL) lose(l, EBADF);
      else if (ioctlRetry(l.dev.fd, FIONREAD, &waiting) != 0 || waiting == 0) lose(l, 0);
      else wait[com].came = true;
    }
  }
  if (tick)
    for (int com = 0; com < 4; com++) comeBack(com);
}

// With nothing to wait on, the poll is a sleep.
void line_poll(LineWait wait[4], int ms) {
  pollfd fds[5];  // the lines, and the timer of a line that has gone
  int n = linux_serial_fds(wait, fds, 5);
  if (n == 0 && ms == 0) return;
  if (poll(fds, static_cast<nfds_t>(n), ms) <= 0)
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  linux_serial_after_wait(wait, fds, n);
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

namespace {

bool startsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// What to do about a device path that names nothing: a USB adapter's may be
// unplugged; the simulator's link is there only while it runs. A machine's
// own port (/dev/ttyS1) that is missing is missing: no hint.
const char* missingHint(const char* path, char* hint, size_t size) {
  if (startsWith(path, "/dev/ttyUSB") || startsWith(path, "/dev/ttyACM") || startsWith(path, "/dev/serial/"))
    return "is the adapter plugged in? ls /dev/serial/by-id";
  const char* name = strrchr(path, '/');
  name = name ? name + 1 : path;
  if (!startsWith(name, "boardsim-com")) return nullptr;
  snprintf(hint, size, "is boardsim running? start it first: boardsim %s &", path);
  return hint;
}

// linux_absent_why, naming the port as `label`.
void absentWhy(const char* path, const char* label, int index, const char* sysRoot) {
  char reason[512];
  if (linux_absent_reason(path, index, sysRoot, reason, sizeof reason)) why(label, reason);
}

}  // namespace

int linux_absent_reason(const char* path, int index, const char* sysRoot, char* text, size_t size) {
  const char* absent;
  int err;
  if (probe(path, index, sysRoot, &absent, &err)) return 0;
  char hint[320];
  const char* h = err == ENOENT ? missingHint(path, hint, sizeof hint) : nullptr;
  if (!err) snprintf(text, size, "%s", absent);
  else if (h) snprintf(text, size, "%s (%s)", strerror(err), h);
  else snprintf(text, size, "%s", strerror(err));
  return 1;
}

void linux_absent_why(const char* path, int index, const char* sysRoot) { absentWhy(path, path, index, sysRoot); }

// Each line names the port, its device and where that came from (a table's
// line, or the build), then the reason.
void pc_serial_why(int index) {
  if (index < 0 || index >= 4) return;
  char label[comLabelRoom];
  if (comTablesWhy(index, label, sizeof label)) return;
  const char* path = comPath(index);
  unsigned short base = linux_probe_base(path, index, "/sys");
  if (base == 0) {
    absentWhy(path, label, index, "/sys");
    return;
  }
  if (comIrq(base) < 0) {
    char reason[160];
    snprintf(reason, sizeof reason, "the kernel reports it at I/O address %X, which has no interrupt line the PC's driver can use", base);
    why(label, reason);
    return;
  }
  const Device& d = lines[index].dev;
  char hint[200];
  switch (d.failed) {
    case OpenFailure::none:
      break;
    case OpenFailure::open:
      if (d.failedErrno == EACCES || d.failedErrno == EPERM) {
        linux_access_hint(path, hint, sizeof hint);
        whyErrno(label, d.failedErrno, hint);
      } else if (d.failedErrno == EBUSY) {
        if (!linux_device_holder(path, false, hint, sizeof hint))
          snprintf(hint, sizeof hint, "another program has it for itself alone");
        whyErrno(label, d.failedErrno, hint);
      } else {
        whyErrno(label, d.failedErrno);
      }
      break;
    case OpenFailure::lock:
      if (d.failedErrno == EWOULDBLOCK) {
        char reason[240] = "locked by another program";
        if (linux_device_holder(path, true, hint, sizeof hint)) snprintf(reason, sizeof reason, "locked: %s", hint);
        why(label, reason);
      } else {
        whyErrno(label, d.failedErrno);
      }
      break;
    case OpenFailure::notTerminal:
      why(label, "not a terminal device");
      break;
    case OpenFailure::settings:
      whyErrno(label, d.failedErrno, "its terminal settings cannot be read");
      break;
  }
}
