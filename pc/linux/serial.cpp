// serial — the Linux backend's serial side: the BIOS table of serial bases
// and the equipment word, found from the COM ports' device paths without
// opening any device, and at each base an 8250 register model over its
// terminal device.
//
// The device is the UART's line: LCR and the divisor latch set its termios,
// MCR's DTR and RTS its modem lines, THR writes to it, RBR reads from it, LSR
// and MSR report what it can do. It is opened at the first register access,
// and then it is the program's alone: a second program that wants it (a
// second sercap) is refused, as if no UART answered. Bytes from the device
// are read in chunks into the model and reach RBR one at a time (see
// linux.h).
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
#include <termios.h>
#include <unistd.h>

#include "linux.h"
#include "chips.h"
#include "com_devices.h"
#include "pc.h"
#include "serial.h"

namespace {

const unsigned short comStandardBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

const unsigned uartClock = 115200;  // 1.8432 MHz / 16

// One read of the device takes up to this much: what a terminal's kernel
// buffer holds at most.
const int heldSpace = 4096;

struct Speed {
  unsigned rate;
  speed_t code;
};
const Speed speeds[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
                        {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
                        {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
                        {57600, B57600}, {115200, B115200}};

// One UART and the device behind it.
struct Uart {
  unsigned short base = 0;  // 0: the COM port is absent
  int irq = -1;             // the IRQ its base gives on a PC, -1 beyond 7
  int fd = -1;              // the device, from the first register access on
  bool failed = false;      // the device could not be opened at that access
  bool ended = false;       // the device hung up or failed: never read again
  termios saved{};          // its settings before, given back at the end

  unsigned short divisor = 0;
  unsigned char rbr = 0, ier = 0, lcr = 0, mcr = 0, scr = 0;
  bool dataReady = false, overrun = false;
  bool thrWaiting = false;  // thr is written but the device has not taken it
  unsigned char held[heldSpace];  // read from the device, not yet in RBR:
  int heldAt = 0, heldEnd = 0;    // held[heldAt..heldEnd) wait, in order
  unsigned char thr = 0;
  unsigned char lastModem = 0;  // MSR bits 4..7 at the last MSR read

  // What the device has been told, so only changes reach it.
  unsigned char lineLcr = 0;
  unsigned short lineDivisor = 0;
  unsigned char lineModem = 0;  // DTR, RTS as driven
};

Uart uarts[4];
bool probed = false;
bool exitHookSet = false;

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
// lock). -1 when any of it fails; the device is then left as it was.
int openDevice(const char* path) {
  int fd;
  // O_NONBLOCK: no wait for a carrier, and reads and writes never block.
  do fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked < 0 && errno == EINTR);
  if (!isatty(fd) || locked != 0) {
    close(fd);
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

// The BIOS table: each COM port as its path and the kernel show it, no
// device opened. The UART's device is opened when the program reaches it.
void probe() {
  if (probed) return;
  probed = true;
  for (int i = 0; i < 4; i++) {
    Uart& u = uarts[i];
    u = Uart();
    u.base = serial_probe_base(comDevice[i], i, "/sys");
    if (!u.base) continue;
    int irq = (u.base >> 8) + 1;
    u.irq = irq <= 7 ? irq : -1;
  }
}

void giveBack(Uart& u) {
  if (u.fd < 0) return;
  // What was sent goes out under the settings it was sent with.
  int r;
  do r = tcsetattr(u.fd, TCSADRAIN, &u.saved);
  while (r < 0 && errno == EINTR);
  ioctlRetry(u.fd, TIOCNXCL, nullptr);
  close(u.fd);  // and with it the lock
  u.fd = -1;
}

void giveBackAll() {
  for (Uart& u : uarts) giveBack(u);
}

unsigned char deviceModemLines(const Uart& u) {
  int bits = 0;
  // A device without modem lines (a pseudo-terminal) reads as a ready line.
  if (u.ended || ioctlRetry(u.fd, TIOCMGET, &bits) < 0) return MSR_CTS | MSR_DSR | MSR_DCD;
  unsigned char in = 0;
  if (bits & TIOCM_CTS) in |= MSR_CTS;
  if (bits & TIOCM_DSR) in |= MSR_DSR;
  if (bits & TIOCM_RNG) in |= MSR_RI;
  if (bits & TIOCM_CD) in |= MSR_DCD;
  return in;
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

// The first access to the UART: the device is opened and made raw, keeping
// its speed and format, which the registers then show. Whatever waited in
// the device is dropped: on the PC the UART held at most one stale byte,
// which the driver discards; nothing older belongs to the program. From here
// on every way out that can be caught gives the device its settings back.
bool attach(Uart& u, int index) {
  if (u.fd >= 0) return true;
  if (u.failed) return false;
  linux_catch_breaks();
  int fd = openDevice(comDevice[index]);
  if (fd < 0 || tcgetattr(fd, &u.saved) != 0) {
    if (fd >= 0) close(fd);
    u.failed = true;
    return false;
  }
  u.fd = fd;
  if (!exitHookSet) {
    exitHookSet = true;
    atexit(giveBackAll);
  }
  tcflush(fd, TCIFLUSH);
  termios t = u.saved;
  const tcflag_t format = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  tcflag_t kept = t.c_cflag & format;
  makeRaw(&t);  // leaves the speed alone
  t.c_cflag = (t.c_cflag & ~format) | kept;
  setAttr(fd, &t);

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
  unsigned rate = serial_speed(fd);
  unsigned divisor = rate ? (uartClock + rate / 2) / rate : 0;
  u.divisor = static_cast<unsigned short>(divisor > 0xFFFF ? 0xFFFF : divisor);
  u.lcr = u.lineLcr = lcr;
  u.lineDivisor = u.divisor;
  int bits = 0;
  if (ioctlRetry(fd, TIOCMGET, &bits) == 0) {
    if (bits & TIOCM_DTR) u.mcr |= MCR_DTR;
    if (bits & TIOCM_RTS) u.mcr |= MCR_RTS;
  }
  u.lineModem = u.mcr;
  u.lastModem = deviceModemLines(u);
  return true;
}

Uart* uartAt(unsigned short port, int* offset) {
  probe();
  for (int i = 0; i < 4; i++) {
    Uart& u = uarts[i];
    if (u.base && port >= u.base && port < u.base + 8) {
      if (!attach(u, i)) return nullptr;
      *offset = port - u.base;
      return &u;
    }
  }
  return nullptr;
}

}  // namespace

unsigned serial_line_cflag(unsigned char lcr) {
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

namespace {

// The line format and speed from LCR and the divisor latch.
void applyLine(Uart& u) {
  unsigned char format = u.lcr & 0x3F;
  if (format == u.lineLcr && u.divisor == u.lineDivisor) return;
  termios t;
  if (tcgetattr(u.fd, &t) != 0) return;
  makeRaw(&t);
  t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR));
  t.c_cflag |= serial_line_cflag(format);
  // Divisor 0 divides by nothing a UART can do: the speed stays.
  unsigned rate = 0;
  bool exact = true;
  if (u.divisor) {
    rate = (uartClock + u.divisor / 2) / u.divisor;
    exact = false;
    for (const Speed& s : speeds)
      if (s.rate == rate) {
        cfsetispeed(&t, s.code);
        cfsetospeed(&t, s.code);
        exact = true;
      }
  }
  setAttr(u.fd, &t);
  if (!exact && !serial_exact_speed(u.fd, rate)) {
    // No exact rate on this device: the nearest one termios has.
    const Speed* best = &speeds[0];
    for (const Speed& s : speeds)
      if ((s.rate > rate ? s.rate - rate : rate - s.rate) < (best->rate > rate ? best->rate - rate : rate - best->rate))
        best = &s;
    cfsetispeed(&t, best->code);
    cfsetospeed(&t, best->code);
    setAttr(u.fd, &t);
  }
  u.lineLcr = format;
  u.lineDivisor = u.divisor;
}

void applyBreak(Uart& u, unsigned char before) {
  if ((before ^ u.lcr) & LCR_Break) ioctlRetry(u.fd, (u.lcr & LCR_Break) ? TIOCSBRK : TIOCCBRK, nullptr);
}

// DTR and RTS as MCR drives them; in loopback the outputs are inactive. A
// device without modem lines ignores them.
void applyModem(Uart& u) {
  unsigned char lines = (u.mcr & MCR_Loop) ? 0 : (u.mcr & (MCR_DTR | MCR_RTS));
  unsigned char rise = lines & ~u.lineModem, fall = u.lineModem & ~lines;
  int bits;
  if (rise) {
    bits = ((rise & MCR_DTR) ? TIOCM_DTR : 0) | ((rise & MCR_RTS) ? TIOCM_RTS : 0);
    ioctlRetry(u.fd, TIOCMBIS, &bits);
  }
  if (fall) {
    bits = ((fall & MCR_DTR) ? TIOCM_DTR : 0) | ((fall & MCR_RTS) ? TIOCM_RTS : 0);
    ioctlRetry(u.fd, TIOCMBIC, &bits);
  }
  u.lineModem = lines;
}

bool hungUp(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool holding(const Uart& u) { return u.heldAt < u.heldEnd; }

// Reads what the device has, up to heldSpace bytes, into held; notes a
// device that has hung up or failed.
void readDevice(Uart& u, bool toldHangup) {
  ssize_t r = read(u.fd, u.held, sizeof u.held);
  if (r > 0) {
    u.heldAt = 0;
    u.heldEnd = static_cast<int>(r);
  } else if (r == 0) {
    if (toldHangup || hungUp(u.fd)) u.ended = true;
  } else if (errno == EAGAIN || errno == EINTR) {
    if (toldHangup) u.ended = true;
  } else {
    u.ended = true;
  }
}

// The next byte into an empty RBR, if one has come: from held, or else from
// the device. In loopback the receiver hears only the transmitter. A
// handler's own reads take nothing: the next byte comes with the next call
// into the stand-in.
void fetch(Uart& u, bool toldHangup) {
  if (u.dataReady || (u.mcr & MCR_Loop) || cpu_in_handler()) return;
  if (!holding(u) && !u.ended) readDevice(u, toldHangup);
  if (!holding(u)) return;
  u.rbr = u.held[u.heldAt++];
  u.dataReady = true;
}

// Hands the byte in THR to the device if it can take it now.
void flushThr(Uart& u) {
  if (!u.thrWaiting) return;
  if (u.ended) {
    u.thrWaiting = false;
    return;
  }
  ssize_t r;
  do r = write(u.fd, &u.thr, 1);
  while (r < 0 && errno == EINTR);
  if (r == 1) u.thrWaiting = false;
  else if (r < 0 && errno != EAGAIN) {
    u.ended = true;
    u.thrWaiting = false;
  }
}

// THRE: THR is empty when the device took the last byte written to it. A
// byte it refused waits in THR, and THRE is clear until it is taken.
bool transmitterEmpty(Uart& u) {
  flushThr(u);
  return !u.thrWaiting;
}

void received(Uart& u, unsigned char b) {
  if (u.dataReady) u.overrun = true;
  u.rbr = b;
  u.dataReady = true;
}

unsigned char iir(const Uart& u) {
  if ((u.ier & IER_Line) && u.overrun) return 0x06;
  if ((u.ier & IER_Rx) && u.dataReady) return 0x04;
  return 0x01;
}

// The one place that decides the interrupt line: OUT2 gates it onto the bus.
bool irqLine(const Uart& u) { return (u.mcr & MCR_OUT2) && !(iir(u) & 0x01); }

unsigned char readRegister(Uart& u, int offset) {
  switch (offset) {
    case 0:
      if (u.lcr & LCR_DLAB) return static_cast<unsigned char>(u.divisor & 0xFF);
      if (!u.dataReady) fetch(u, false);
      u.dataReady = false;
      return u.rbr;
    case 1:
      if (u.lcr & LCR_DLAB) return static_cast<unsigned char>(u.divisor >> 8);
      return u.ier;
    case 2: return iir(u);
    case 3: return u.lcr;
    case 4: return u.mcr;
    case 5: {
      if (!u.dataReady) fetch(u, false);
      unsigned char v = 0;
      if (u.dataReady) v |= LSR_DR;
      if (u.overrun) v |= LSR_OE;
      if (transmitterEmpty(u)) v |= LSR_THRE | LSR_TEMT;
      u.overrun = false;
      return v;
    }
    case 6: {
      unsigned char now;
      if (u.mcr & MCR_Loop) {
        now = 0;
        if (u.mcr & MCR_RTS) now |= MSR_CTS;
        if (u.mcr & MCR_DTR) now |= MSR_DSR;
        if (u.mcr & MCR_OUT1) now |= MSR_RI;
        if (u.mcr & MCR_OUT2) now |= MSR_DCD;
      } else {
        now = deviceModemLines(u);
      }
      // Deltas against the last read: a change that came and went between
      // two reads is not seen.
      unsigned char changed = now ^ u.lastModem, delta = 0;
      if (changed & MSR_CTS) delta |= 0x01;
      if (changed & MSR_DSR) delta |= 0x02;
      if ((u.lastModem & MSR_RI) && !(now & MSR_RI)) delta |= 0x04;
      if (changed & MSR_DCD) delta |= 0x08;
      u.lastModem = now;
      return now | delta;
    }
    default: return u.scr;
  }
}

void writeRegister(Uart& u, int offset, unsigned char value) {
  switch (offset) {
    case 0:
      if (u.lcr & LCR_DLAB) {
        u.divisor = static_cast<unsigned short>((u.divisor & 0xFF00) | value);
      } else if (u.mcr & MCR_Loop) {
        received(u, value);
      } else if (!u.ended) {
        // A byte written over one the device has not taken yet replaces it,
        // as on the chip.
        u.thr = value;
        u.thrWaiting = true;
        flushThr(u);
      }
      break;
    case 1:
      if (u.lcr & LCR_DLAB) u.divisor = static_cast<unsigned short>((u.divisor & 0x00FF) | (value << 8));
      else u.ier = value & 0x0F;
      break;
    case 3: {
      unsigned char before = u.lcr;
      u.lcr = value;
      // The divisor and format take effect once the latch is closed again.
      if (!(value & LCR_DLAB)) applyLine(u);
      applyBreak(u, before);
      break;
    }
    case 4:
      u.mcr = value & 0x1F;
      applyModem(u);
      break;
    case 7: u.scr = value; break;
    default: break;  // IIR (no FIFO control on an 8250), LSR, MSR
  }
}

}  // namespace

unsigned short bios_serial_base(int index) {
  if (index < 0 || index >= 4) return 0;
  probe();
  return uarts[index].base;
}

unsigned short bios_equipment() {
  probe();
  int ports = 0;
  for (const Uart& u : uarts)
    if (u.base) ports++;
  return static_cast<unsigned short>(ports << 9);
}

int serial_read(unsigned short port, unsigned char* value) {
  int offset;
  Uart* u = uartAt(port, &offset);
  if (!u) return 0;
  *value = readRegister(*u, offset);
  return 1;
}

int serial_write(unsigned short port, unsigned char value) {
  int offset;
  Uart* u = uartAt(port, &offset);
  if (!u) return 0;
  writeRegister(*u, offset, value);
  return 1;
}

unsigned char serial_irq_lines() {
  unsigned char lines = 0;
  for (const Uart& u : uarts)
    if (u.fd >= 0 && u.irq >= 0 && irqLine(u)) lines |= static_cast<unsigned char>(1 << u.irq);
  return lines;
}

namespace {

// The UART would take its received-data interrupt at once, had it a byte.
bool receiveOpen(const Uart& u, unsigned char irqs) {
  return u.fd >= 0 && (!u.ended || holding(u)) && u.irq >= 0 && (irqs & (1 << u.irq)) && (u.ier & IER_Rx) &&
         (u.mcr & MCR_OUT2) && !(u.mcr & MCR_Loop) && !u.dataReady;
}

}  // namespace

void serial_service(unsigned char irqs) {
  for (Uart& u : uarts) {
    if (u.fd < 0) continue;
    flushThr(u);
    if (receiveOpen(u, irqs)) fetch(u, false);
  }
}

int linux_serial_fds(pollfd* fds, int max) {
  unsigned char irqs = cpu_open_irqs();
  int n = 0;
  for (Uart& u : uarts) {
    if (n >= max) break;
    if (u.fd < 0 || u.ended) continue;
    short events = 0;
    if (receiveOpen(u, irqs) && !holding(u)) events |= POLLIN;
    if (u.thrWaiting) events |= POLLOUT;
    if (events) fds[n++] = pollfd{u.fd, events, 0};
  }
  return n;
}

int linux_serial_ready() {
  unsigned char irqs = cpu_open_irqs();
  for (const Uart& u : uarts)
    if (holding(u) && receiveOpen(u, irqs)) return 1;
  return 0;
}

void linux_serial_after_wait(const pollfd* fds, int n) {
  for (int i = 0; i < n; i++) {
    if (!(fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
    for (Uart& u : uarts) {
      if (u.fd != fds[i].fd || u.ended) continue;
      // A device that has hung up leaves the wait once it has nothing left
      // to read, so a wait never returns at once for it again.
      if (fds[i].revents & POLLNVAL) u.ended = true;
      flushThr(u);
      if (!u.dataReady) fetch(u, true);
    }
  }
  cpu_dispatch();
}

unsigned short serial_probe_base(const char* path, int index, const char* sysRoot) {
  struct stat st;
  if (index < 0 || index >= 4 || stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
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
  if (strcmp(cls ? cls + 1 : target, "tty") != 0) return 0;
  long value;
  if (sysNumber(dir, "type", &value) && value == 0) return 0;
  if (sysNumber(dir, "port", &value) && value > 0 && value <= 0xFFFF) base = static_cast<unsigned short>(value);
  return base;
}

void serial_reset() {
  giveBackAll();
  for (Uart& u : uarts) u = Uart();
  probed = false;
  cpu_reset();
}
