// serial — the Linux backend's serial lines: the device behind each COM
// port's UART (pc/backend.h), and their part of the one wait (wait.cpp).
//
// The device is the UART's line: its format and speed are its termios, its
// outputs and inputs the modem lines (TIOCMGET and the like), and what has
// come is one read of what the device holds. A COM port is present when its
// path says so (linux_probe_base), which opens nothing. It is taken at the
// first register access by the one function that takes a line (takeLine),
// and then it is the program's alone: a second program that wants it (a
// second sercap, or anything that opens it, TIOCEXCL) is refused, as if no
// UART answered. A terminal is never a line (/dev/tty, ptmx, the system's
// console, a virtual console, the run's own terminal): refused before it is
// opened, by its device number, whatever name leads to it. Why a port is
// absent or was refused is kept for pc_serial_why, which tells the user
// (holder.cpp finds who holds it).
//
// A device that hangs up or fails (a USB adapter pulled out) is said so on
// standard error at once and closed at once, so that the adapter put back
// comes back under the same name; what it had sent stays in the line. Four
// times a second its path is looked at, and once it names a device again
// that device is taken by the same function, from the same name and with
// the same checks, and given the settings, DTR, RTS and break the program
// had set. The UART above sees only a line that was quiet for a while, and
// what it sent meanwhile is lost, as on a cable that was pulled out.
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
#include "intl.h"
#include "linux.h"
#include "linux_hooks.h"
#include "lines.h"
#include "retry_linux.h"
#include "pc.h"
#include "why.h"

namespace {

// How often the path of a device that has gone is looked at.
const long retryMs = 250;

// The termios c_cflag bits of a line format.
const tcflag_t formatBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// The line format that c_cflag's format bits stand for: linux_line_cflag
// the other way.
LineFormat formatOf(tcflag_t c) {
  LineFormat f;
  switch (c & CSIZE) {
    case CS5: f.dataBits = 5; break;
    case CS6: f.dataBits = 6; break;
    case CS7: f.dataBits = 7; break;
    default: f.dataBits = 8; break;
  }
  f.stopBits = (c & CSTOPB) ? 2 : 1;
  if (!(c & PARENB)) f.parity = Parity::none;
  else if (c & CMSPAR) f.parity = (c & PARODD) ? Parity::mark : Parity::space;
  else f.parity = (c & PARODD) ? Parity::odd : Parity::even;
  return f;
}

}  // namespace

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

namespace {

// Where taking a device failed, for the reason given to the user.
enum class OpenFailure {
  none,
  absent,       // the probe finds no line there now (pc_serial_why says why)
  refused,      // a terminal or a pseudo-terminal master, never a line: not opened
  controlling,  // opened, and found to be this run's controlling terminal
  open,         // stat or open failed
  changed,      // the path named another device at the open than at its check
  notTerminal,
  lock,         // flock: another program holds it
  hungUp,       // it hung up as it was opened
  exclusive,    // TIOCEXCL failed
  settings,     // its settings could not be read
  flush,        // what waited in it could not be dropped
  raw,          // the settings asked for could not be set
  readBack,     // they were set, and read back otherwise
  // Once taken: the speed and format the program asked (line_set_format)
  format,       // could not be set
  formatKept,   // were set, and read back otherwise
};

// Why a try to take a device failed: where, the errno of the call (0 when
// it is no call's), and the words for the user where the kind alone does
// not say it (what was refused; which settings did not hold).
struct TakeFailure {
  OpenFailure kind = OpenFailure::none;
  int err = 0;
  const char* what = nullptr;
  char asked[48] = "";  // format, formatKept: the speed and format asked ("1200 bit/s 8N1")
};

// The device behind one UART. While its line has ended (hung up or failed)
// it is closed, fd -1, until it is back.
struct Device {
  int fd = -1;              // the device, from the first register access on
  TakeFailure failed;       // the first open's, when it failed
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

void giveLineBack(ComLine& l) {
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
                err ? N_("the device failed or was unplugged; waiting for it to come back")
                    : N_("the device hung up or was unplugged; waiting for it to come back"));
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

// The line as it is taken the first time: its settings as found, made raw,
// their own format and speed kept.
termios rawOf(termios t) {
  tcflag_t kept = t.c_cflag & formatBits;
  makeRaw(&t);  // leaves the speed alone
  t.c_cflag = (t.c_cflag & ~formatBits) | kept;
  return t;
}

// Which of the settings asked for a device did not keep, as they were read
// back, but for the c_cflag bits `free` (and the speeds, when those hold
// CBAUD); nullptr when it kept them all.
const char* notKept(const termios& asked, const termios& got, tcflag_t free = 0) {
  if (got.c_iflag != asked.c_iflag) return N_("its input flags (c_iflag)");
  if (got.c_oflag != asked.c_oflag) return N_("its output flags (c_oflag)");
  if ((got.c_cflag & ~free) != (asked.c_cflag & ~free)) return N_("its format, speed or control flags (c_cflag)");
  if (got.c_lflag != asked.c_lflag) return N_("its local flags (c_lflag)");
  if (!(free & CBAUD) && (cfgetispeed(&got) != cfgetispeed(&asked) || cfgetospeed(&got) != cfgetospeed(&asked)))
    return N_("its speed");
  if (got.c_cc[VMIN] != asked.c_cc[VMIN] || got.c_cc[VTIME] != asked.c_cc[VTIME]) return N_("its read timing (VMIN, VTIME)");
  return nullptr;
}

bool sameDevice(dev_t a, dev_t b) { return major(a) == major(b) && minor(a) == minor(b); }

// The device number of this run's controlling terminal, as the kernel
// keeps it for the process (/proc/self/stat, its seventh field, which
// major() and minor() read as they read a dev_t); 0 when it has none.
dev_t controllingTerminal() {
  char text[1024];
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = again([&] { return read(fd, text, sizeof text - 1); });
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  // The command's name may hold blanks and parentheses; it ends at the last ')'.
  const char* p = strrchr(text, ')');
  char state;
  int ppid, group, session;
  unsigned tty;
  if (!p || sscanf(p + 1, " %c %d %d %d %u", &state, &ppid, &group, &session, &tty) != 5 || tty == 0) return 0;
  return makedev(major(tty), minor(tty));
}

}  // namespace

// Taken for a line, a terminal would get the board's bytes as keys and take
// Esc and Ctrl-C as data; the system's console is where the kernel writes
// its messages, on many a machine a live serial port of its own
// (/sys/class/tty/console/active), and a virtual console is the machine's
// screen and keyboard. Checked before the device is opened, and again on
// what was opened; comsetup asks the same (ports.h, portNotALine).
const char* linux_not_a_line(dev_t rdev) {
  unsigned maj = major(rdev), min = minor(rdev);
  if (maj == 5 && min == 0) return N_("/dev/tty, the terminal of whoever opens it, is no serial line");
  if (maj == 5 && min == 1)
    return N_("/dev/console, the system's console (on some machines a serial port the kernel writes to), is no serial line");
  // Major 4 is also the 8250 UARTs' (ttyS0 is 4:64): only its first 64
  // minors are the virtual consoles.
  if (maj == 4 && min < 64)
    return N_("a virtual console (/dev/tty0 .. /dev/tty63, the machine's screen and keyboard) is no serial line");
  // ptmx (5:2, also /dev/pts/ptmx), the masters of the kernel's Unix 98
  // pairs (128 .. 135) and of its old BSD ones (2).
  if ((maj == 5 && min == 2) || (maj >= 128 && maj <= 135) || maj == 2)
    return N_("a pseudo-terminal master (ptmx), which makes a terminal, is no serial line");
  dev_t own = controllingTerminal();
  if (own && sameDevice(rdev, own)) return N_("the terminal this run is controlled from is no serial line");
  static const char* const stdNames[3] = {
      N_("the terminal of this run's standard input is no serial line"),
      N_("the terminal of this run's standard output is no serial line"),
      N_("the terminal of this run's standard error is no serial line"),
  };
  struct stat st;
  for (int fd = 0; fd < 3; fd++)
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && isatty(fd) && sameDevice(st.st_rdev, rdev)) return stdNames[fd];
  return nullptr;
}

namespace {

// What takeLine made of a device.
struct Taken {
  int fd = -1;
  dev_t rdev = 0;
  termios found{};  // its settings as they were found
  termios set{};    // those it has now, read back
};

int failTake(TakeFailure* f, OpenFailure kind, int err, const char* what = nullptr) {
  *f = TakeFailure{kind, err, what};
  return 0;
}

// The one way the device of COM port `com` is taken, at the first open and
// at every open after it came back: the path the port's table (or the
// build) gives, checked without opening it to be a line (a character device
// the probe finds a UART or a terminal behind, and none linux_not_a_line
// refuses);
// opened; the same device as was checked, a terminal, and none of ours (the
// controlling terminal answers TIOCGSID); locked (flock: a second sercap,
// or a serial tool that locks the same way) and closed to further opens
// (TIOCEXCL, which root passes, hence the lock); its settings read; what
// waited in it dropped; given `asked` (nullptr: its own, made raw), and
// those read back as asked. Every step is checked: 0 when any fails, with
// *f saying where and why, and the device then has its settings back and is
// closed. 1 with *t filled.
int takeLine(int com, const termios* asked, Taken* t, TakeFailure* f) {
  const char* path = comPath(com);
  struct stat st;
  if (stat(path, &st) != 0) return failTake(f, OpenFailure::open, errno);
  if (!S_ISCHR(st.st_mode) || linux_probe_base(path, com, "/sys") == 0) return failTake(f, OpenFailure::absent, 0);
  if (const char* why = linux_not_a_line(st.st_rdev)) return failTake(f, OpenFailure::refused, 0, why);
  // O_NONBLOCK: no wait for a carrier, and reads and writes never block.
  int fd = again([&] { return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return failTake(f, OpenFailure::open, errno);
  // From here on a failure closes what was opened, once it has given the
  // device back what it changed.
  bool exclusive = false, changed = false;
  auto fail = [&](OpenFailure kind, int err, const char* what = nullptr) {
    if (changed) setAttr(fd, &t->found);
    if (exclusive) ioctlRetry(fd, TIOCNXCL, nullptr);
    close(fd);
    return failTake(f, kind, err, what);
  };
  struct stat at;
  pid_t session;
  if (fstat(fd, &at) != 0) return fail(OpenFailure::open, errno);
  if (!S_ISCHR(at.st_mode) || !sameDevice(at.st_rdev, st.st_rdev)) return fail(OpenFailure::changed, 0);
  if (!isatty(fd)) return fail(OpenFailure::notTerminal, 0);
  if (ioctl(fd, TIOCGSID, &session) == 0)
    return fail(OpenFailure::controlling, 0);
  if (again([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) return fail(OpenFailure::lock, errno);
  if (hungUp(fd)) return fail(OpenFailure::hungUp, 0);
  if (ioctlRetry(fd, TIOCEXCL, nullptr) != 0) return fail(OpenFailure::exclusive, errno);
  exclusive = true;
  if (tcgetattr(fd, &t->found) != 0) return fail(OpenFailure::settings, errno);
  if (tcflush(fd, TCIFLUSH) != 0) return fail(OpenFailure::flush, errno);
  termios want = asked ? *asked : rawOf(t->found);
  changed = true;
  if (setAttr(fd, &want) != 0) return fail(OpenFailure::raw, errno);
  if (tcgetattr(fd, &t->set) != 0) return fail(OpenFailure::settings, errno);
  if (const char* which = notKept(want, t->set)) return fail(OpenFailure::readBack, 0, which);
  t->fd = fd;
  t->rdev = at.st_rdev;
  return 1;
}

// A line that has gone, taken again (takeLine, as the first time) once its
// path names a device of the same kind as the first (the same major
// number), given the settings the program had set, then its speed if only
// termios2 has it, and DTR, RTS and break as the program had them. Quiet
// while it cannot be had: the node of an adapter being pulled out may still
// be there for a moment, and one being put back may not yet be usable.
void comeBack(int com) {
  ComLine& l = lines[com];
  Device& d = l.dev;
  struct stat st;
  if (!l.ended || stat(comPath(com), &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != major(d.rdev))
    return;
  Taken t;
  TakeFailure failed;
  if (!takeLine(com, &d.set, &t, &failed)) return;
  // The same device number is the same port (an adapter put back where it
  // was, a line that failed for a moment), which gets back at the end what
  // it had at the first open; any other device, and a pseudo-terminal
  // (a new pair each time, whatever its number), what it had now.
  if (!sameDevice(t.rdev, d.rdev) || isPseudoTerminal(t.rdev)) d.saved = t.found;
  d.rdev = t.rdev;
  d.fd = t.fd;
  if (d.exactRate) linux_exact_speed(d.fd, d.exactRate);
  // The open raised DTR and RTS; the program may have had them down.
  setOutputs(d.fd, l.dtr, l.rts);
  if (l.breakOn) ioctlRetry(d.fd, TIOCSBRK, nullptr);
  line_back(l);
  why(comPath(com), "the device is back; opened again with the same settings");
  if (!anyGone()) armRetry(false);
}

// Every line given back its own settings, what was sent drained first, and
// closed: the serial part's give-back at the exit.
void giveLinesBack() { lines_give_back(lines, giveLineBack); }

}  // namespace

// A port that no table or build gives a device is absent, as on a PC
// without that chip.
unsigned short line_probe(int com) {
  const char* path = comPath(com);
  return path[0] ? linux_probe_base(path, com, "/sys") : 0;
}

// The first access to the UART: the device taken (takeLine) and made raw,
// keeping its speed and format, which the registers then show. Whatever
// waited in the device is dropped: on the PC the UART held at most one
// stale byte, which the driver discards; nothing older belongs to the
// program. From here on every way out that can be caught gives the device
// its settings back.
int line_open(int com, LineSettings* settings) {
  ComLine& l = lines[com];
  Device& d = l.dev;
  linux_give_back_at_exit(giveLinesBack);
  Taken t;
  d.failed = TakeFailure();
  if (!takeLine(com, nullptr, &t, &d.failed)) return 0;
  d.fd = t.fd;
  d.rdev = t.rdev;
  d.saved = t.found;
  d.set = t.set;
  if (retryTimer < 0) retryTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);

  settings->format = formatOf(d.saved.c_cflag);
  settings->rate = linux_speed(d.fd);
  int bits = 0;
  if (ioctlRetry(d.fd, TIOCMGET, &bits) == 0) {
    settings->dtr = (bits & TIOCM_DTR) != 0;
    settings->rts = (bits & TIOCM_RTS) != 0;
  }
  l.dtr = settings->dtr;
  l.rts = settings->rts;
  return 1;
}

namespace {

// What a pseudo-terminal cannot keep of a format: the kernel makes every one
// 8 data bits without parity, whatever it is asked (it has no wire for
// them to mean anything on). Its speed and stop bits it keeps.
const tcflag_t ptyForced = CSIZE | PARENB | PARODD | CMSPAR;

// The speed and format asked of a line, for a person: "1200 bit/s 8N1", or
// the format alone when the speed is kept.
void describeAsked(const LineFormat& f, unsigned rate, char* text, size_t size) {
  static const char parities[] = {'N', 'O', 'E', 'M', 'S'};
  char format[8];
  snprintf(format, sizeof format, "%u%c%u", f.dataBits, parities[static_cast<int>(f.parity)], f.stopBits);
  if (rate) snprintf(text, size, "%u bit/s %s", rate, format);
  else snprintf(text, size, "%s", format);
}

// The line of `com` would not take the speed and format the program asked
// (`asked`): a port failure, kept for pc_serial_why. The device gets its
// own settings back and is closed now, before a byte goes over a line left
// at a speed the board does not speak.
LineSet refuseFormat(ComLine& l, OpenFailure kind, int err, const char* what, const char* asked) {
  Device& d = l.dev;
  d.failed = TakeFailure{kind, err, what};
  snprintf(d.failed.asked, sizeof d.failed.asked, "%s", asked);
  giveLineBack(l);
  return LineSet::failed;
}

}  // namespace

// A rate with a B constant through termios; any other through termios2,
// where the device can have it. What is set is read back: the raw flags,
// the speed and the format as asked, but for what a pseudo-terminal cannot
// keep (ptyForced). A speed termios does not name (one termios2 set, or
// sets next) is termios2's to set and check (linux_exact_speed).
LineSet line_set_format(int com, const LineFormat& format, unsigned rate) {
  ComLine& l = lines[com];
  Device& d = l.dev;
  termios t;
  if (l.ended || tcgetattr(d.fd, &t) != 0) return LineSet::later;
  makeRaw(&t);
  t.c_cflag &= ~formatBits;
  t.c_cflag |= linux_line_cflag(format);
  bool exact = true;
  if (rate) {
    speed_t code = linux_speed_code(rate);
    exact = code != 0;
    if (exact) {
      cfsetispeed(&t, code);
      cfsetospeed(&t, code);
    }
  }
  char asked[48];
  describeAsked(format, rate && exact ? rate : 0, asked, sizeof asked);
  // EINVAL is left to the read-back: some C libraries (Debian's, Fedora's)
  // read a pseudo-terminal's settings back after the kernel has taken them
  // and say EINVAL where it forced 8 bits without parity; where the kernel
  // itself refused them, they read back as they were, not as asked.
  if (setAttr(d.fd, &t) != 0 && errno != EINVAL) return refuseFormat(l, OpenFailure::format, errno, nullptr, asked);
  termios got;
  if (tcgetattr(d.fd, &got) != 0) return refuseFormat(l, OpenFailure::settings, errno, nullptr, asked);
  tcflag_t free = (isPseudoTerminal(d.rdev) ? ptyForced : 0) | (rate && exact ? 0 : CBAUD | CIBAUD);
  if (const char* which = notKept(t, got, free))
    return refuseFormat(l, OpenFailure::formatKept, 0, which, asked);
  bool had = exact;
  if (!exact && linux_exact_speed(d.fd, rate)) {
    d.exactRate = rate;  // which termios alone cannot set again
    had = true;
  } else if (rate && exact) {
    d.exactRate = 0;
  }
  if (tcgetattr(d.fd, &d.set) != 0) d.set = got;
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

void line_reset() {
  lines_reset(lines, giveLineBack);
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

namespace {

// Whether the device at `path` stands for a COM port, found without opening
// it: its base address, or 0 with *absent saying why (and *err the errno of
// a call that failed, else 0).
unsigned short findBase(const char* path, int index, const char* sysRoot, const char** absent, int* err) {
  *absent = nullptr;
  *err = 0;
  struct stat st;
  if (index < 0 || index >= 4) {
    *absent = N_("no such COM port");
    return 0;
  }
  if (stat(path, &st) != 0) {
    *err = errno;
    return 0;
  }
  if (!S_ISCHR(st.st_mode)) {
    *absent = N_("not a device (a serial port is a character device)");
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
    *absent = N_("not a serial device (the kernel reports no terminal there)");
    return 0;
  }
  long value;
  if (sysNumber(dir, "type", &value) && value == 0) {
    *absent = N_("the kernel reports no UART there (its type is 0)");
    return 0;
  }
  if (sysNumber(dir, "port", &value) && value > 0 && value <= 0xFFFF) base = static_cast<unsigned short>(value);
  return base;
}

}  // namespace

unsigned short linux_probe_base(const char* path, int index, const char* sysRoot) {
  const char* absent;
  int err;
  return findBase(path, index, sysRoot, &absent, &err);
}

namespace {

bool startsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// What to do about a device path that names nothing: a USB adapter's may be
// unplugged; the simulator's link is there only while it runs. A machine's
// own port (/dev/ttyS1) that is missing is missing: no hint.
const char* missingHint(const char* path, char* hint, size_t size) {
  if (startsWith(path, "/dev/ttyUSB") || startsWith(path, "/dev/ttyACM") || startsWith(path, "/dev/serial/"))
    return tr("is the adapter plugged in? ls /dev/serial/by-id");
  const char* name = strrchr(path, '/');
  name = name ? name + 1 : path;
  if (!startsWith(name, "boardsim-com")) return nullptr;
  snprintf(hint, size, tr("is boardsim running? start it first: boardsim %s &"), path);
  return hint;
}

// linux_absent_reason over the sysfs at `sysRoot`.
int absentReason(const char* path, int index, const char* sysRoot, char* text, size_t size) {
  const char* absent;
  int err;
  if (findBase(path, index, sysRoot, &absent, &err)) return 0;
  char hint[320];
  const char* h = err == ENOENT ? missingHint(path, hint, sizeof hint) : nullptr;
  if (!err) snprintf(text, size, "%s", tr(absent));
  else if (h) snprintf(text, size, "%s (%s)", trError(err), h);
  else snprintf(text, size, "%s", trError(err));
  return 1;
}

// linux_absent_why, naming the port as `label`.
void absentWhy(const char* path, const char* label, int index, const char* sysRoot) {
  char reason[512];
  if (absentReason(path, index, sysRoot, reason, sizeof reason)) why(label, reason);
}

}  // namespace

int linux_absent_reason(const char* path, int index, char* text, size_t size) {
  return absentReason(path, index, "/sys", text, size);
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
    char reason[320];
    snprintf(reason, sizeof reason, tr("the kernel reports it at I/O address %X, which has no interrupt line the PC's driver can use"), base);
    why(label, reason);
    return;
  }
  const Device& d = lines[index].dev;
  char hint[400];
  const TakeFailure& f = d.failed;
  switch (f.kind) {
    case OpenFailure::none:
    case OpenFailure::absent:  // gone since the probe above: the probe said why
      break;
    case OpenFailure::refused: {
      char reason[200];
      snprintf(reason, sizeof reason, tr("%s; not opened"), tr(f.what));
      why(label, reason);
      break;
    }
    case OpenFailure::controlling:
      why(label, N_("the terminal this run is controlled from is no serial line"));
      break;
    case OpenFailure::open:
      if (f.err == EACCES || f.err == EPERM) {
        linux_access_hint(path, hint, sizeof hint);
        whyErrno(label, f.err, hint);
      } else if (f.err == EBUSY) {
        if (!linux_device_holder(path, false, hint, sizeof hint))
          snprintf(hint, sizeof hint, "%s", tr("another program has it for itself alone"));
        whyErrno(label, f.err, hint);
      } else {
        whyErrno(label, f.err);
      }
      break;
    case OpenFailure::changed:
      why(label, "the path named another device when it was opened than when it was checked; not used");
      break;
    case OpenFailure::notTerminal:
      why(label, "not a terminal device");
      break;
    case OpenFailure::lock:
      if (f.err == EWOULDBLOCK) {
        char reason[480] = N_("locked by another program");
        if (linux_device_holder(path, true, hint, sizeof hint)) snprintf(reason, sizeof reason, tr("locked: %s"), hint);
        why(label, reason);
      } else {
        whyErrno(label, f.err);
      }
      break;
    case OpenFailure::hungUp:
      why(label, "the device hung up as it was opened");
      break;
    case OpenFailure::exclusive:
      whyErrno(label, f.err, "it cannot be made this program's alone (TIOCEXCL)");
      break;
    case OpenFailure::settings:
      whyErrno(label, f.err, "its terminal settings cannot be read");
      break;
    case OpenFailure::flush:
      whyErrno(label, f.err, "what waited in it cannot be dropped (tcflush)");
      break;
    case OpenFailure::raw:
      whyErrno(label, f.err, "it cannot be made a raw line (tcsetattr); given back as it was");
      break;
    case OpenFailure::readBack: {
      char reason[480];
      snprintf(reason, sizeof reason, tr("it did not keep the raw settings it was given: %s read back otherwise; given back as it was"), tr(f.what));
      why(label, reason);
      break;
    }
    case OpenFailure::format: {
      char reason[320];
      snprintf(reason, sizeof reason, tr("it cannot be set to %s (tcsetattr); given back as it was"), f.asked);
      whyErrno(label, f.err, reason);
      break;
    }
    case OpenFailure::formatKept: {
      char reason[480];
      snprintf(reason, sizeof reason, tr("it did not keep %s: %s read back otherwise; given back as it was"), f.asked, tr(f.what));
      why(label, reason);
      break;
    }
  }
}
