// sercap in a guest on the kernel's real serial drivers (tests/vm/guest.h):
// a 16550A under the 8250 driver and an FTDI adapter under ftdi_sio, with
// what a pseudo-terminal does not have: sysfs addresses and UART types,
// real termios and modem lines, a break, an adapter pulled out and put back.
//
// Both tests boot the same machine: UARTs at 0x2F8 (ttyS1, its line a
// telnet socket, so the board can send a break) and 0x3E8 (ttyS2), none at
// 0x3F8 or 0x2E8 (ttyS0 and ttyS3 of type 0), and an FTDI adapter
// (ttyUSB0). The builds under test have COM1 at ttyS1, COM2 at ttyUSB0,
// COM3 at ttyS2 and COM4 at ttyS3. The programs run in the guest on a
// terminal of guestpty's, which the test types at and reads through files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "guest.h"
#include "ptyrun.h"
#include "run.h"

namespace {

const std::string bin = VM_BIN;
const std::string esc = "\x1b";

GuestOptions machine() {
  GuestOptions o;
  for (const char* p : {"vm_sercap1", "vm_sercap2", "vm_sercap3", "vm_guestpty", "vm_pcbios"})
    o.files.push_back({bin + "/" + p, std::string("/vm/") + p});
#if defined(__aarch64__)
  addFirstUart(o, "com1");  // the PL011, /dev/ttyAMA0
#else
  // busybox's setpriv cannot change the user.
  o.files.push_back({"/usr/bin/setpriv", "/vm/setpriv"});
  addSerial(o, "com1", 0x2F8, 3, true);
  addSerial(o, "com3", 0x3E8, 4);
#endif
  addUsbSerial(o, "usb");
  o.qmp = true;
  return o;
}

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The test's end of a line: what has come from the guest, telnet's
// commands taken out where it speaks telnet (IAC IAC is a data 0xFF; IAC
// WILL/WONT/DO/DONT x and IAC c are commands).
struct Board {
  int fd = -1;
  bool telnet = false;
  std::string got, pending;
  ~Board() {
    if (fd >= 0) close(fd);
  }
  void take(const std::string& in) {
    std::string b = pending + in;
    size_t i = 0;
    while (i < b.size()) {
      unsigned char c = static_cast<unsigned char>(b[i]);
      if (!telnet || c != 0xFF) {
        got += b[i++];
        continue;
      }
      if (i + 1 >= b.size()) break;
      unsigned char k = static_cast<unsigned char>(b[i + 1]);
      size_t len = k >= 251 && k <= 254 ? 3 : 2;
      if (i + len > b.size()) break;
      if (k == 0xFF) got += b[i + 1];
      i += len;
    }
    pending = b.substr(i);
  }
  // Waits until `got` holds n bytes, for up to 30 s.
  bool waitFor(size_t n) {
    double end = seconds() + 30;
    char buf[4096];
    while (got.size() < n) {
      int left = static_cast<int>((end - seconds()) * 1000);
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) return false;
      take(std::string(buf, static_cast<size_t>(r)));
    }
    return true;
  }
  // Takes what has come by now.
  void takeWhatCame() {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) break;
      take(std::string(buf, static_cast<size_t>(r)));
    }
  }
  // Sends data bytes; over telnet a data 0xFF is doubled.
  void send(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
      out += c;
      if (telnet && static_cast<unsigned char>(c) == 0xFF) out += c;
    }
    raw(out);
  }
  void raw(const std::string& out) { ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size())); }
};

// A program of the test's on a terminal in the guest, in folder `dir`.
struct OnTerminal {
  Guest& g;
  std::string dir;
  // Starts `command` ("/vm/vm_sercap1 -d out.bin"), as user `uid` if >= 0.
  GuestRun start(const std::string& command, int uid = -1) {
    std::string as = uid >= 0 ? "-u " + std::to_string(uid) + " " : "";
    return g.run("/vm/vm_guestpty " + as + dir + " " + command);
  }
  std::string file(const std::string& name) { return g.run("cat " + dir + "/" + name).out; }
  void type(const std::string& keys) {
    std::string octal;
    char e[8];
    for (char c : keys) snprintf(e, sizeof e, "\\%03o", static_cast<unsigned char>(c)), octal += e;
    g.run("printf '" + octal + "' >" + dir + "/keys");
  }
  // Waits in the guest until its shell condition holds (30 s at most).
  bool until(const std::string& condition) {
    return g.run("for i in $(seq 600); do if " + condition + "; then exit 0; fi; sleep 0.05; done; exit 1").status == 0;
  }
  bool screenHolds(size_t n) { return until("[ \"$(wc -c <" + dir + "/screen)\" -ge " + std::to_string(n) + " ]"); }
  // Standard error says `text` (one line, without its end).
  bool said(const std::string& text) { return until("grep -qF '" + text + "' " + dir + "/err"); }
  // Esc, then its exit status.
  int end() {
    type(esc);
    if (!until("[ -e " + dir + "/status ]")) return -1;
    return std::stoi(file("status"));
  }
  // The terminal's settings before and after are the same.
  bool terminalGivenBack() {
    std::string t = file("tty");
    size_t nl = t.find('\n');
    return nl != std::string::npos && t.substr(0, nl + 1) == t.substr(nl + 1);
  }
};

std::string address(int com, const std::string& base) {
  return crlf(cp866("\n\nАдрес вашего используемого порта COM" + std::to_string(com) + " - " + base + "\n"));
}

std::string portFailure(int com, const std::string& base) {
  return address(com, base) + "\a" + crlf(cp866("\nНе могу открыть последовательный порт - " + base + "\n"));
}

// The screen of `bytes` on an 80-column terminal: "xx " each, a row of 27
// ended by a lone "\r" after its last blank.
std::string shown(const std::string& bytes) {
  std::string out;
  char e[4];
  int n = 0;
  for (char c : bytes) {
    snprintf(e, sizeof e, "%02x ", static_cast<unsigned char>(c));
    out += e;
    if (++n == 27) out += "\r", n = 0;
  }
  return out;
}

// The screen once the capture has ended: a last row cut short is ended, so
// that the shell's prompt starts on a row of its own.
std::string atEnd(const std::string& screen) {
  return screen.empty() || screen.back() == '\r' || screen.back() == '\n' ? screen : screen + "\r\n";
}

// A whole capture of `program` into out.bin on the terminal `s`: the
// opening 0x00 on the board's line, `bytes` from the board shown after the
// port's address and written, Esc, status 0, nothing on standard error.
void expectCapture(OnTerminal& s, Board& board, const std::string& program, const std::string& bytes, int com,
                   const std::string& base) {
  ASSERT_EQ(s.start(program + " -d out.bin").status, 0);
  ASSERT_TRUE(board.waitFor(1)) << s.file("screen") << s.file("err");
  EXPECT_EQ(board.got, std::string(1, '\0'));
  board.send(bytes);
  std::string screen = address(com, base) + shown(bytes);
  ASSERT_TRUE(s.screenHolds(screen.size()));
  EXPECT_EQ(s.end(), 0);
  EXPECT_EQ(s.file("out.bin"), bytes);
  EXPECT_EQ(s.file("screen"), atEnd(screen));
  EXPECT_EQ(s.file("err"), "");
}

// Esc ends the capture on `s` with status 0: out.bin holds `bytes`, the
// screen is `screen`, and the terminal and `device` have their settings back.
void expectEnded(OnTerminal& s, const std::string& bytes, const std::string& screen, const std::string& device,
                 const std::string& settingsBefore) {
  EXPECT_EQ(s.end(), 0);
  EXPECT_EQ(s.file("out.bin"), bytes);
  EXPECT_EQ(s.file("screen"), atEnd(screen));
  EXPECT_TRUE(s.terminalGivenBack());
  EXPECT_EQ(s.g.run("stty -g -F " + device).out, settingsBefore);
}

// Whether a QMP command's answer says it was done.
bool answered(const std::string& reply) { return reply.rfind("{\"return\": {}}", 0) == 0; }

// CPU ticks (1/100 s) the guest's process has used so far.
long cpuTicks(Guest& g, const std::string& pidFile) {
  GuestRun r = g.run("cut -d' ' -f14,15 /proc/$(cat " + pidFile + ")/stat");
  long user = 0, sys = 0;
  if (sscanf(r.out.c_str(), "%ld %ld", &user, &sys) != 2) return -1;
  return user + sys;
}

#if defined(__aarch64__)

// The ARM machine (QEMU's virt, Debian's arm64 kernel): its PL011
// (/dev/ttyAMA0, memory-mapped at 0x9000000, no I/O port), the UART of a
// Raspberry Pi's pins, and an FTDI adapter. The builds under test have COM1
// at ttyAMA0 and COM2 at ttyUSB0, and COM3 and COM4 at ttyS2 and ttyS3, where
// the 8250 driver has no UART. A UART with no I/O port stands in the BIOS
// table at the standard base of its COM number (docs/architecture.md).

// The line is at 1200 bit/s, 8 data bits, no parity, one stop bit.
bool at1200of8N1(Guest& g, const std::string& device) {
  std::string a = " " + g.run("stty -a -F " + device).out;
  std::replace(a.begin(), a.end(), '\n', ' ');
  for (const char* want : {" speed 1200 baud;", " cs8 ", " -parenb ", " -cstopb "})
    if (a.find(want) == std::string::npos) return false;
  return true;
}

// A second capture of the taken line `device` is refused, as a user whom
// the device lets in and as root (TIOCEXCL, flock), and writes nothing.
void expectTaken(Guest& g, const std::string& device, const std::string& program, int com, const std::string& base) {
  g.run("chmod 666 " + device);
  struct Second {
    const char* name;
    int uid;
    std::string dir;
  } others[] = {{"not root", 1000, "/tmp/taken-user"}, {"root", -1, "/tmp/taken-root"}};
  for (const Second& c : others) {
    SCOPED_TRACE(c.name);
    g.run("rm -rf " + c.dir);
    OnTerminal t{g, c.dir};
    ASSERT_EQ(t.start(program + " -d o.bin", c.uid).status, 0);
    ASSERT_TRUE(t.until("[ -e " + c.dir + "/status ]"));
    EXPECT_EQ(t.file("status"), "1\n");  // a port that cannot be opened
    EXPECT_EQ(t.file("screen"), portFailure(com, base));
    EXPECT_EQ(g.run("wc -c <" + c.dir + "/o.bin").out, "0\n");
  }
}

// COM1 on the PL011: present, at COM1's standard base, the adapter at
// COM2's; the opening 0x00 and the keys on the line at 1200 8N1, every byte
// from the board in the file and on the screen, the line refused to a
// second capture, its settings given back.
TEST(SercapArmGuest, OnThePl011) {
  GUEST_REQUIRED();
  Guest g(machine());
  ASSERT_TRUE(g.booted()) << g.why();
  Board board, usb;
  board.fd = g.connect("com1");
  usb.fd = g.connect("usb");  // the adapter is there once its line is
  ASSERT_GE(board.fd, 0);
  ASSERT_GE(usb.fd, 0);
  OnTerminal s{g, "/tmp/a"};
  ASSERT_TRUE(s.until("[ -e /dev/ttyUSB0 ]"));
  GuestRun r = g.run("/vm/vm_pcbios");
  EXPECT_EQ(r.out, "ports 2\nCOM1 3F8\nCOM2 2F8\nCOM3 0\nCOM4 0\n");
  EXPECT_EQ(r.err, "");

  r = g.run("stty -F /dev/ttyAMA0 9600 cstopb -clocal && stty -g -F /dev/ttyAMA0");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string settingsBefore = r.out;
  ASSERT_EQ(s.start("/vm/vm_sercap1 -d out.bin").status, 0);
  ASSERT_TRUE(board.waitFor(1)) << s.file("screen") << s.file("err");
  EXPECT_EQ(board.got, std::string(1, '\0'));
  EXPECT_TRUE(at1200of8N1(g, "/dev/ttyAMA0")) << g.run("stty -a -F /dev/ttyAMA0").out;
  s.type("ab");
  ASSERT_TRUE(board.waitFor(3));
  std::string bytes = pattern(3000, 61);
  board.send(bytes);
  std::string screen = address(1, "3F8") + shown(bytes);
  ASSERT_TRUE(s.screenHolds(screen.size()));
  expectTaken(g, "/dev/ttyAMA0", "/vm/vm_sercap1", 1, "3F8");

  expectEnded(s, bytes, screen, "/dev/ttyAMA0", settingsBefore);
  EXPECT_EQ(s.file("err"), "");
  EXPECT_EQ(board.got, std::string("\0ab", 3));
}

// COM2 on the FTDI adapter at 1200 8N1, refused to a second capture;
// pulled out mid-capture and put back, opened again with the same settings,
// every byte kept; the PL011's line hears nothing of it.
TEST(SercapArmGuest, OnAUsbAdapterPulledOutAndPutBack) {
  GUEST_REQUIRED();
  Guest g(machine());
  ASSERT_TRUE(g.booted()) << g.why();
  Board board, com1;
  board.fd = g.connect("usb");
  com1.fd = g.connect("com1");
  ASSERT_GE(board.fd, 0);
  ASSERT_GE(com1.fd, 0);
  OnTerminal s{g, "/tmp/u"};
  ASSERT_TRUE(s.until("[ -e /dev/ttyUSB0 ]"));
  GuestRun r = g.run("stty -F /dev/ttyUSB0 9600 cstopb && stty -g -F /dev/ttyUSB0");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string settingsBefore = r.out;

  ASSERT_EQ(s.start("/vm/vm_sercap2 -d out.bin").status, 0);
  ASSERT_TRUE(board.waitFor(1)) << s.file("screen") << s.file("err");
  EXPECT_EQ(board.got, std::string(1, '\0'));
  EXPECT_TRUE(at1200of8N1(g, "/dev/ttyUSB0")) << g.run("stty -a -F /dev/ttyUSB0").out;
  expectTaken(g, "/dev/ttyUSB0", "/vm/vm_sercap2", 2, "2F8");
  std::string first = pattern(2000, 62), second = pattern(1000, 63);
  board.send(first);
  ASSERT_TRUE(s.screenHolds(address(2, "2F8").size() + first.size() * 3 + first.size() / 27));
  std::string taken = g.run("stty -g -F /dev/ttyUSB0").out;

  ASSERT_TRUE(answered(g.qmp("{\"execute\": \"device_del\", \"arguments\": {\"id\": \"usb\"}}")));
  ASSERT_TRUE(s.said("/dev/ttyUSB0: the device hung up or was unplugged; waiting for it to come back"))
      << s.file("err");
  EXPECT_TRUE(s.until("[ ! -e /dev/ttyUSB0 ]"));
  ASSERT_TRUE(g.put("/tmp/first", first));
  EXPECT_TRUE(s.until("cmp -s /tmp/first " + s.dir + "/out.bin")) << "the file lacks what came before";
  long cpu0 = cpuTicks(g, s.dir + "/pid");
  g.run("sleep 1");
  EXPECT_LE(cpuTicks(g, s.dir + "/pid") - cpu0, 5) << "sercap spins while the adapter is out";
  ASSERT_TRUE(answered(g.qmp("{\"execute\": \"device_add\", \"arguments\": {\"driver\": \"usb-serial\", "
                             "\"id\": \"usb\", \"chardev\": \"usb\"}}")));
  ASSERT_TRUE(s.said("/dev/ttyUSB0: the device is back; opened again with the same settings")) << s.file("err");
  EXPECT_EQ(g.run("stty -g -F /dev/ttyUSB0").out, taken);
  board.send(second);
  std::string screen = address(2, "2F8") + shown(first + second);
  ASSERT_TRUE(s.screenHolds(screen.size()));

  expectEnded(s, first + second, screen, "/dev/ttyUSB0", settingsBefore);
  std::string err = s.file("err");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  com1.takeWhatCame();
  EXPECT_EQ(com1.got, "");
}

// A build whose COM1 is /dev/ttyS0, where this machine has no UART, and the
// user's table COM1 = /dev/ttyAMA0: comsetup shows COM1 on the PL011 at
// COM1's standard base, and the PL011 at its memory address; the capture is
// the PL011's.
TEST(SercapArmGuest, TheUsersTableMovesCom1ToThePl011) {
  GUEST_REQUIRED();
  GuestOptions o;
  for (const char* p : {"vm_sercap_s0", "vm_guestpty", "comsetup"})
    o.files.push_back({bin + "/" + p, std::string("/vm/") + p});
  addFirstUart(o, "com1");
  Guest g(o);
  ASSERT_TRUE(g.booted()) << g.why();
  Board board;
  board.fd = g.connect("com1");
  ASSERT_GE(board.fd, 0);
  GuestRun r = g.run("mkdir -p \"$XDG_CONFIG_HOME/exchtools\" && "
                     "printf '# the pins\\nCOM1 = /dev/ttyAMA0\\n' >\"$XDG_CONFIG_HOME/exchtools/ports\" && "
                     "/vm/comsetup");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("COM1 is /dev/ttyAMA0, from /tmp/exchtools-config/exchtools/ports:2: present at 3F8\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  /dev/ttyAMA0  a memory-mapped UART at 0x9000000, IRQ "), std::string::npos) << r.out;

  OnTerminal s{g, "/tmp/t"};
  expectCapture(s, board, "/vm/vm_sercap_s0", pattern(300, 64), 1, "3F8");
}

#else

// COM1 on the UART at 0x2F8, and COM3 on the one at 0x3E8: the address
// from sysfs, the opening 0x00 and the keys on the line, every byte from
// the board in the file and on the screen, a break as the PC's UART gives
// it (a 0x00 in its place), the line's settings given back, and the line
// refused to a second capture, root or not, and to any other program.
TEST(SercapGuest, OnARealUart) {
  GUEST_REQUIRED();
  Guest g(machine());
  ASSERT_TRUE(g.booted()) << g.why();
  Board board;
  board.telnet = true;
  board.fd = g.connect("com1");
  ASSERT_GE(board.fd, 0);

  GuestRun r = g.run("stty -F /dev/ttyS1 9600 cstopb -clocal && stty -g -F /dev/ttyS1");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string settingsBefore = r.out;

  OnTerminal s{g, "/tmp/s1"};
  ASSERT_EQ(s.start("/vm/vm_sercap1 -d out.bin").status, 0);
  ASSERT_TRUE(board.waitFor(1)) << s.file("screen") << s.file("err");
  EXPECT_EQ(board.got, std::string(1, '\0'));
  s.type("ab");
  ASSERT_TRUE(board.waitFor(3));
  EXPECT_EQ(board.got, std::string("\0ab", 3));

  // A few thousand bytes; then a break once they are in, then more.
  std::string before = pattern(3000, 31) + "AB", after = "CD" + pattern(500, 32);
  std::string screen = address(1, "2F8") + shown(before);
  board.send(before);
  ASSERT_TRUE(s.screenHolds(screen.size()));
  board.raw("\xff\xf3");  // IAC BRK
  std::string all = before + std::string(1, '\0') + after;
  ASSERT_TRUE(s.screenHolds(screen.size() + 3));
  board.send(after);
  screen = address(1, "2F8") + shown(all);
  ASSERT_TRUE(s.screenHolds(screen.size()));

  // The line is this capture's: refused to a second one, also where the
  // device would let anyone open it (TIOCEXCL, which root passes, and flock).
  g.run("chmod 666 /dev/ttyS1");
  struct Second {
    const char* name;
    int uid;
    std::string dir;
  } others[] = {{"not root", 1000, "/tmp/s1b"}, {"root", -1, "/tmp/s1c"}};
  for (const Second& c : others) {
    SCOPED_TRACE(c.name);
    OnTerminal t{g, c.dir};
    ASSERT_EQ(t.start("/vm/vm_sercap1 -d o.bin", c.uid).status, 0);
    ASSERT_TRUE(t.until("[ -e " + c.dir + "/status ]"));
    EXPECT_EQ(t.file("status"), "1\n");  // a port that cannot be opened
    EXPECT_EQ(t.file("screen"), portFailure(1, "2F8"));
    EXPECT_EQ(g.run("wc -c <" + c.dir + "/o.bin").out, "0\n");
  }
  // Any other program that opens the line, as a user its mode lets in, is
  // kept out by TIOCEXCL alone: cat asks for no lock. Were it let in, it
  // would wait for the board's bytes until the timeout and take them.
  r = g.run("/vm/setpriv --reuid=1000 --regid=1000 --clear-groups timeout 5 cat /dev/ttyS1");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Device or resource busy"), std::string::npos) << r.err;

  EXPECT_EQ(s.end(), 0);
  EXPECT_EQ(s.file("out.bin"), all);
  EXPECT_EQ(s.file("screen"), atEnd(screen));
  EXPECT_TRUE(s.terminalGivenBack());
  EXPECT_EQ(g.run("stty -g -F /dev/ttyS1").out, settingsBefore);
  EXPECT_EQ(s.file("err"), "");
  EXPECT_EQ(board.got, std::string("\0ab", 3));

  // COM3, in a build that uses it, at the base sysfs gives.
  Board com3;
  com3.fd = g.connect("com3");
  ASSERT_GE(com3.fd, 0);
  OnTerminal t{g, "/tmp/s3"};
  ASSERT_EQ(t.start("/vm/vm_sercap3 -d out.bin").status, 0);
  ASSERT_TRUE(com3.waitFor(1));
  EXPECT_EQ(com3.got, std::string(1, '\0'));
  std::string bytes = pattern(100, 33);
  com3.send(bytes);
  ASSERT_TRUE(t.screenHolds(address(3, "3E8").size() + 300));
  EXPECT_EQ(t.end(), 0);
  EXPECT_EQ(t.file("screen"), atEnd(address(3, "3E8") + shown(bytes)));
  EXPECT_EQ(t.file("out.bin"), bytes);
}

// COM2 on the FTDI adapter, with COM1 at a UART whose base (2F8) is COM2's
// standard one: the BIOS table moves COM2 to 3F8 and each port reaches its
// own device. Pulled out mid-capture (device_del), the adapter is said to
// be gone at once, the capture keeps every byte and its file and uses no
// CPU; put back (device_add), it is opened again as /dev/ttyUSB0 with the
// same settings and DTR and RTS, and the capture goes on.
TEST(SercapGuest, OnAUsbAdapterPulledOutAndPutBack) {
  GUEST_REQUIRED();
  Guest g(machine());
  ASSERT_TRUE(g.booted()) << g.why();
  Board board, com1;
  board.fd = g.connect("usb");
  ASSERT_GE(board.fd, 0);
  com1.telnet = true;
  com1.fd = g.connect("com1");  // COM1's line, which must hear nothing of COM2's
  ASSERT_GE(com1.fd, 0);
  OnTerminal s{g, "/tmp/u"};
  ASSERT_TRUE(s.until("[ -e /dev/ttyUSB0 ]"));

  // The table: present UARTs counted, type 0 absent, no base twice.
  GuestRun r = g.run("/vm/vm_pcbios");
  EXPECT_EQ(r.out, "ports 3\nCOM1 2F8\nCOM2 3F8\nCOM3 3E8\nCOM4 0\n");
  const std::string moved = "COM2: its device's base 2F8 is COM1's; the BIOS table has COM2 at 3F8\n";
  EXPECT_EQ(r.err, "exchtools: " + moved);

  r = g.run("stty -F /dev/ttyUSB0 9600 cstopb && stty -g -F /dev/ttyUSB0");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string settingsBefore = r.out;

  ASSERT_EQ(s.start("/vm/vm_sercap2 -d out.bin").status, 0);
  ASSERT_TRUE(board.waitFor(1)) << s.file("screen") << s.file("err");
  EXPECT_EQ(board.got, std::string(1, '\0'));
  s.type("x");
  ASSERT_TRUE(board.waitFor(2));
  std::string first = pattern(2000, 41), second = pattern(1000, 42);
  board.send(first);
  ASSERT_TRUE(s.screenHolds(address(2, "3F8").size() + first.size() * 3 + first.size() / 27));
  std::string taken = g.run("stty -g -F /dev/ttyUSB0").out;
  EXPECT_EQ(g.run("/vm/vm_guestpty -m /dev/ttyUSB0").out, "1 1\n");  // DTR, RTS

  double t0 = seconds();
  ASSERT_TRUE(answered(g.qmp("{\"execute\": \"device_del\", \"arguments\": {\"id\": \"usb\"}}")));
  const std::string gone = "/dev/ttyUSB0: the device hung up or was unplugged; waiting for it to come back";
  ASSERT_TRUE(s.said(gone)) << s.file("err");
  printf("pulled out: said within %.2f s\n", seconds() - t0);
  EXPECT_TRUE(s.until("[ ! -e /dev/ttyUSB0 ]"));
  ASSERT_TRUE(g.put("/tmp/first", first));
  EXPECT_TRUE(s.until("cmp -s /tmp/first " + s.dir + "/out.bin")) << "the file lacks what came before";
  s.type("q");  // into the cable that is not there: lost
  long cpu0 = cpuTicks(g, s.dir + "/pid");
  g.run("sleep 1");
  long cpu = cpuTicks(g, s.dir + "/pid") - cpu0;
  printf("CPU while pulled out: %ld ticks in 1 s\n", cpu);
  EXPECT_LE(cpu, 5) << "sercap spins while the adapter is out";

  t0 = seconds();
  ASSERT_TRUE(answered(g.qmp("{\"execute\": \"device_add\", \"arguments\": {\"driver\": \"usb-serial\", "
                             "\"id\": \"usb\", \"chardev\": \"usb\"}}")));
  ASSERT_TRUE(s.said("/dev/ttyUSB0: the device is back; opened again with the same settings")) << s.file("err");
  printf("put back: opened again within %.2f s\n", seconds() - t0);
  EXPECT_EQ(g.run("stty -g -F /dev/ttyUSB0").out, taken);
  EXPECT_EQ(g.run("/vm/vm_guestpty -m /dev/ttyUSB0").out, "1 1\n");
  board.send(second);
  std::string screen = address(2, "3F8") + shown(first + second);
  ASSERT_TRUE(s.screenHolds(screen.size()));
  s.type("y");
  ASSERT_TRUE(board.waitFor(3));
  EXPECT_EQ(board.got, std::string("\0xy", 3));

  expectEnded(s, first + second, screen, "/dev/ttyUSB0", settingsBefore);
  std::string err = s.file("err");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
  com1.takeWhatCame();
  EXPECT_EQ(com1.got, "");
  EXPECT_EQ(err.substr(0, err.find('\n') + 1), "vm_sercap2: " + moved);
}

#endif

}  // namespace

#if !defined(__aarch64__)
// A build whose COM1 is /dev/ttyS0, on a machine with a UART there and an
// FTDI adapter, and the user's table COM1 = /dev/ttyUSB0: the capture is
// the adapter's, and ttyS0's line hears nothing, not even the opening 0x00.
TEST(SercapGuest, TheUsersTableMovesCom1ToTheAdapter) {
  GUEST_REQUIRED();
  GuestOptions o;
  for (const char* p : {"vm_sercap_s0", "vm_guestpty"}) o.files.push_back({bin + "/" + p, std::string("/vm/") + p});
  addSerial(o, "com0", 0x3F8, 4);
  addUsbSerial(o, "usb");
  Guest g(o);
  ASSERT_TRUE(g.booted()) << g.why();
  Board s0, usb;
  s0.fd = g.connect("com0");
  usb.fd = g.connect("usb");
  ASSERT_GE(s0.fd, 0);
  ASSERT_GE(usb.fd, 0);
  OnTerminal s{g, "/tmp/t"};
  ASSERT_TRUE(s.until("[ -e /dev/ttyUSB0 ]"));
  GuestRun r = g.run("mkdir -p \"$XDG_CONFIG_HOME/exchtools\" && "
                     "printf '# the adapter\\nCOM1 = /dev/ttyUSB0\\n' >\"$XDG_CONFIG_HOME/exchtools/ports\"");
  ASSERT_EQ(r.status, 0) << r.err;

  expectCapture(s, usb, "/vm/vm_sercap_s0", pattern(300, 51), 1, "3F8");
  s0.takeWhatCame();
  EXPECT_EQ(s0.got, "");
}
#endif
