// The Linux backend's serial side over pseudo-terminals that the test makes:
// the BIOS table, the register model over the device, and how interrupts
// reach a handler (linux.h).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "cpu.h"
#include "machine_hooks.h"
#include "linux_hooks.h"
#include "pc.h"
#include "run.h"
#include "serialwait.h"

namespace {

const unsigned short com1 = 0x3F8;

// What `body` writes to standard error.
template <class F>
std::string stderrOf(F body) {
  TempDir d;
  std::string path = d.file("err");
  fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 2);
  close(fd);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return readFile(path);
}

int serialFds(short* events = nullptr) {
  pollfd fds[5];
  LineWait wait[4];
  int n = serialPollSet(fds, 5, wait);
  if (events) *events = n ? fds[0].events : 0;
  return n;
}

std::vector<unsigned char> seen;
int depth = 0, deepest = 0;

// As the driver's handler, with a second stand-in call inside.
void handler() {
  depth++;
  if (depth > deepest) deepest = depth;
  cpu_enable();
  seen.push_back(port_in(com1));
  port_in(com1 + 5);
  cpu_disable();
  port_out(0x20, 0x20);
  depth--;
}

class Linux : public ::testing::Test {
 protected:
  TempDir dir;
  char oldCwd[PATH_MAX] = {};
  int master = -1;
  int slave = -1;  // the test's own look at the device: polled, never read

  void SetUp() override {
    ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    // The tables of ports are this test's own (none, unless it writes one).
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    machine_reset();
    seen.clear();
    depth = deepest = 0;
  }

  void TearDown() override {
    machine_reset();
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    EXPECT_EQ(chdir(oldCwd), 0);
  }

  // A pseudo-terminal pair; `link` names its device side.
  int makePty(const char* link) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(m, 0);
    EXPECT_EQ(grantpt(m), 0);
    EXPECT_EQ(unlockpt(m), 0);
    EXPECT_EQ(symlink(ptsname(m), link), 0);
    return m;
  }

  void makeCom1() {
    master = makePty("com1");
    slave = open("com1", O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
  }

  // Waits until the device has a byte for the stand-in to read.
  void deviceReadable() {
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  }

  void peerWrite(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // COM1's received-data interrupt enabled all the way to the CPU.
  void enableCom1(pc_isr h) {
    vector_set(0x0C, h);
    port_out(com1 + 1, 0x01);
    port_out(com1 + 4, 0x08);
    port_out(0x21, static_cast<unsigned char>(port_in(0x21) & ~0x10));
  }
};

TEST_F(Linux, BiosTableFromTheDevicePaths) {
  int m1 = makePty("com1");
  int m3 = makePty("com3");
  ASSERT_EQ(symlink("nowhere", "com2"), 0);
  writeFile(dir.file("com4"), "not a terminal");
  EXPECT_EQ(bios_serial_base(0), 0x3F8);
  EXPECT_EQ(bios_serial_base(1), 0);
  EXPECT_EQ(bios_serial_base(2), 0x3E8);
  EXPECT_EQ(bios_serial_base(3), 0);
  EXPECT_EQ(bios_serial_base(4), 0);
  EXPECT_EQ(bios_serial_base(-1), 0);
  EXPECT_EQ(bios_equipment(), 2 << 9);
  // Absent ports have no UART: the bus reads 0xFF.
  EXPECT_EQ(port_in(0x2FA), 0xFF);
  EXPECT_EQ(port_in(0x3EA), 0x01);
  close(m1);
  close(m3);

  machine_reset();
  unlink("com1");
  unlink("com3");
  EXPECT_EQ(bios_equipment(), 0);
  EXPECT_EQ(bios_serial_base(0), 0);

  // A character device that is no terminal is absent; one that is there but
  // cannot be opened (a pseudo-terminal not unlocked) is present, and no
  // UART answers at its base.
  machine_reset();
  ASSERT_EQ(symlink("/dev/null", "com1"), 0);
  int locked = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(symlink(ptsname(locked), "com3"), 0);
  EXPECT_EQ(bios_serial_base(0), 0);
  EXPECT_EQ(bios_serial_base(2), 0x3E8);
  EXPECT_EQ(port_in(0x3EA), 0xFF);
  close(locked);
}

// The tables of ports give each port its device before the build does: the
// user's (XDG_CONFIG_HOME, else HOME/.config), then the system's (this
// build's is etc/exchtools, in the test's folder).
TEST_F(Linux, TablesOfPortsComeBeforeTheBuild) {
  int m1 = makePty("com1");
  int p2 = makePty("p2");
  int p4 = makePty("p4");
  int m3 = makePty("com3");
  ASSERT_EQ(system("mkdir -p config/exchtools etc/exchtools home/.config/exchtools"), 0);
  writeFile(dir.file("config/exchtools/ports"), "# mine\nCOM2 = p2\nCOM3 = none\n");
  writeFile(dir.file("etc/exchtools/ports"), "COM2 = gone\r\nCOM4 = p4\r\n");
  EXPECT_EQ(bios_serial_base(0), 0x3F8);  // built in
  EXPECT_EQ(bios_serial_base(1), 0x2F8);  // the user's
  EXPECT_EQ(bios_serial_base(2), 0);      // marked absent, though com3 is there
  EXPECT_EQ(bios_serial_base(3), 0x2E8);  // the system's
  EXPECT_EQ(stderrOf([] { pc_serial_why(2); }),
            "exchtools: COM3 is none, from " + dir.file("config/exchtools/ports") + ":3: the table marks it absent\n");

  // Without XDG_CONFIG_HOME (empty, or not a full path) the user's table is
  // under HOME; the system's still comes after it.
  writeFile(dir.file("home/.config/exchtools/ports"), "COM1 = missing\n");
  for (const char* config : {"", "config"}) {
    SCOPED_TRACE(config);
    setenv("XDG_CONFIG_HOME", config, 1);
    setenv("HOME", dir.file("home").c_str(), 1);
    machine_reset();
    EXPECT_EQ(bios_serial_base(0), 0);
    EXPECT_EQ(bios_serial_base(1), 0);  // the system's "gone"
    EXPECT_EQ(bios_serial_base(2), 0x3E8);
    EXPECT_EQ(bios_serial_base(3), 0x2E8);
    EXPECT_EQ(stderrOf([] { pc_serial_why(0); }), "exchtools: COM1 is missing, from " +
                                                       dir.file("home/.config/exchtools/ports") +
                                                       ":1: No such file or directory\n");
    EXPECT_EQ(stderrOf([] { pc_serial_why(1); }),
              "exchtools: COM2 is gone, from etc/exchtools/ports:1: No such file or directory\n");
  }

  // A table that cannot be understood: no port at all, nothing opened.
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  writeFile(dir.file("config/exchtools/ports"), "COM1 = com1\nCOM2 p2\n");
  machine_reset();
  EXPECT_EQ(bios_equipment(), 0);
  EXPECT_EQ(port_in(0x3FD), 0xFF);
  EXPECT_EQ(stderrOf([] { pc_serial_why(0); }),
            "exchtools: " + dir.file("config/exchtools/ports") + ":2: no \"=\" after COM2\n");
  for (int m : {m1, p2, p4, m3}) close(m);
}

// What the kernel says of a device decides without opening it: a fake
// sysfs tree under sys/ stands for /sys here.
TEST_F(Linux, SysfsSaysWhetherAUartIsThere) {
  makeCom1();
  struct stat st;
  ASSERT_EQ(stat("com1", &st), 0);
  std::string devDir = "sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  struct Case {
    const char* name;
    const char* subsystem;  // where the subsystem link points; nullptr: no entry at all
    const char* type;       // the attributes' text; nullptr: none
    const char* port;
    unsigned short base;    // COM2's entry
    const char* why;        // what a person is told on standard error
  } cases[] = {
      {"not in sysfs", nullptr, nullptr, nullptr, 0x2F8, ""},
      {"a UART with its address", "../../../class/tty", "4\n", "0x3E8\n", 0x3E8, ""},
      {"a serial port with no UART", "../../../class/tty", "0\n", "0x2F8\n", 0,
       "exchtools: com1: the kernel reports no UART there (its type is 0)\n"},
      {"a terminal without a port address (USB)", "../../../class/tty", nullptr, nullptr, 0x2F8, ""},
      {"a UART at address 0 (memory mapped)", "../../../class/tty", "4\n", "0x0\n", 0x2F8, ""},
      {"no terminal at all", "../../../class/mem", nullptr, nullptr, 0,
       "exchtools: com1: not a serial device (the kernel reports no terminal there)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system("rm -rf sys"), 0);
    if (c.subsystem) {
      ASSERT_EQ(system(("mkdir -p " + devDir).c_str()), 0);
      ASSERT_EQ(symlink(c.subsystem, (devDir + "/subsystem").c_str()), 0);
      if (c.type) writeFile(devDir + "/type", c.type);
      if (c.port) writeFile(devDir + "/port", c.port);
    }
    EXPECT_EQ(linux_probe_base("com1", 1, "sys"), c.base);
    EXPECT_EQ(stderrOf([] { linux_absent_why("com1", 1, "sys"); }), c.why);
  }
  EXPECT_EQ(stderrOf([] { linux_absent_why("nothing-here", 0, "sys"); }),
            "exchtools: nothing-here: No such file or directory\n");
  EXPECT_EQ(stderrOf([] { linux_absent_why("/dev/ttyUSB-nothing-here", 0, "sys"); }),
            "exchtools: /dev/ttyUSB-nothing-here: No such file or directory (is the adapter plugged in? ls "
            "/dev/serial/by-id)\n");
  // A machine's own port that is missing gets no adapter's hint; the
  // simulator's link is there only while the simulator runs.
  EXPECT_EQ(stderrOf([] { linux_absent_why("/dev/ttyS-nothing-here", 1, "sys"); }),
            "exchtools: /dev/ttyS-nothing-here: No such file or directory\n");
  EXPECT_EQ(stderrOf([] { linux_absent_why("boardsim-com1", 0, "sys"); }),
            "exchtools: boardsim-com1: No such file or directory (is boardsim running? start it first: boardsim "
            "boardsim-com1 &)\n");
  EXPECT_EQ(linux_probe_base("nothing-here", 0, "sys"), 0);
  EXPECT_EQ(linux_probe_base("com1", 4, "sys"), 0);
}

TEST_F(Linux, TerminalTakenRawAndGivenBack) {
  makeCom1();
  termios before;
  ASSERT_EQ(tcgetattr(master, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  before.c_cflag |= CSTOPB;
  cfsetspeed(&before, B9600);
  ASSERT_EQ(tcsetattr(master, TCSANOW, &before), 0);

  // The first access makes the line raw, keeping its speed and format,
  // which the registers then show.
  EXPECT_EQ(port_in(com1 + 3), 0x07);
  termios t;
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  port_out(com1 + 3, 0x87);
  EXPECT_EQ(port_in(com1), 12);
  EXPECT_EQ(port_in(com1 + 1), 0);

  // A new divisor takes effect when the latch is closed; divisor 0 leaves
  // the speed alone.
  port_out(com1, 32);
  EXPECT_EQ(linux_speed(master), 9600u);
  port_out(com1 + 3, 0x03);
  EXPECT_EQ(linux_speed(master), 3600u);
  port_out(com1 + 3, 0x80);
  port_out(com1, 0);
  port_out(com1 + 3, 0x03);
  EXPECT_EQ(linux_speed(master), 3600u);

  machine_reset();
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_EQ(cfgetospeed(&t), B9600);
}

TEST_F(Linux, TerminalGivenBackAtExit) {
  makeCom1();
  termios before;
  ASSERT_EQ(tcgetattr(master, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(master, TCSANOW, &before), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A program that reached the UART and then simply ends.
    port_out(com1 + 3, 0x03);
    termios t;
    exit(tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  termios t;
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
}

TEST_F(Linux, ModemLinesOfAPseudoTerminal) {
  makeCom1();
  // No modem lines: DTR and RTS go nowhere, and the line reads as ready.
  port_out(com1 + 4, 0x03);
  EXPECT_EQ(port_in(com1 + 4), 0x03);
  EXPECT_EQ(port_in(com1 + 6) & 0xF0, 0xB0);
  // Loopback: CTS from RTS, DSR from DTR, RI from OUT1, DCD from OUT2.
  port_out(com1 + 4, 0x13);
  EXPECT_EQ(port_in(com1 + 6) & 0xF0, 0x30);
  port_out(com1 + 4, 0x1C);
  EXPECT_EQ(port_in(com1 + 6) & 0xF0, 0xC0);
}

TEST_F(Linux, PolledReception) {
  makeCom1();
  EXPECT_EQ(port_in(com1 + 5) & 0x61, 0x60);
  peerWrite("pq");
  deviceReadable();
  EXPECT_EQ(port_in(com1 + 5) & 0x01, 0x01);
  EXPECT_EQ(port_in(com1), 'p');
  EXPECT_EQ(port_in(com1), 'q');
}

TEST_F(Linux, InterruptsOnlyWhereAllowedOneAtATime) {
  makeCom1();
  enableCom1(handler);
  cpu_disable();
  peerWrite("abc");
  deviceReadable();
  // With the flag clear nothing waits for the device and no call hands on.
  EXPECT_EQ(serialFds(), 0);
  for (int i = 0; i < 3; i++) port_in(0x21);
  EXPECT_TRUE(seen.empty());

  cpu_enable();
  EXPECT_EQ(seen, std::vector<unsigned char>{'a'});
  port_in(0x21);
  EXPECT_EQ(seen, (std::vector<unsigned char>{'a', 'b'}));
  while (seen.size() < 3 && waitOnce(5000) > 0) {
  }
  EXPECT_EQ(seen, (std::vector<unsigned char>{'a', 'b', 'c'}));
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(port_in(0x20), 0);  // nothing requested
  port_out(0x20, 0x0B);
  EXPECT_EQ(port_in(0x20), 0);  // nothing in service
}

TEST_F(Linux, TheDeviceIsReadInChunksTheHandlerGetsOneByteAtATime) {
  makeCom1();
  enableCom1(handler);
  std::string bytes;
  for (int i = 0; i < 3000; i++) bytes += static_cast<char>(i * 7);
  peerWrite(bytes);
  for (int waiting = 0, i = 0; waiting < 3000 && i < 500; i++) {
    ASSERT_EQ(ioctl(slave, FIONREAD, &waiting), 0);
    if (waiting < 3000) usleep(10000);
  }
  ASSERT_EQ(waitOnce(5000), 1);
  EXPECT_EQ(seen.size(), 1u);
  // The device has given all it had at once: nothing waits in it now, and
  // what the model holds reaches the handler a byte per call, no wait made.
  pollfd p{slave, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_EQ(serial_ready(cpu_open_irqs()), 1);
  EXPECT_EQ(serialFds(), 0);
  port_in(0x21);
  EXPECT_EQ(seen.size(), 2u);
  while (seen.size() < bytes.size() && waitOnce(5000) > 0) {
  }
  EXPECT_EQ(std::string(seen.begin(), seen.end()), bytes);
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(serial_ready(cpu_open_irqs()), 0);
  EXPECT_EQ(serialFds(), 1);
}

// What one wait brought is handed on a byte a call (pc_hand_on), and a wait
// that took all the device had leaves it to the next wait: a byte that comes
// meanwhile is read at no interrupt boundary before then.
TEST_F(Linux, WhatAWaitBroughtIsHandedOnAndTheNextWaitReadsWhatCameSince) {
  makeCom1();
  enableCom1(handler);
  peerWrite("ab");
  deviceReadable();
  ASSERT_EQ(waitOnce(5000), 1);
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "a");
  peerWrite("c");
  deviceReadable();
  EXPECT_EQ(pc_hand_on(), 1);
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "ab");
  EXPECT_EQ(pc_hand_on(), 0);
  port_in(0x21);
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "ab");
  ASSERT_EQ(waitOnce(5000), 1);
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "abc");
}

TEST_F(Linux, WaitSetFollowsTheUart) {
  makeCom1();
  enableCom1(handler);
  short events = 0;
  ASSERT_EQ(serialFds(&events), 1);
  EXPECT_EQ(events, POLLIN);

  struct Case {
    const char* name;
    unsigned short port;
    unsigned char value, restore;
  } closed[] = {
      {"IER 0", com1 + 1, 0x00, 0x01},
      {"OUT2 off", com1 + 4, 0x00, 0x08},
      {"loopback", com1 + 4, 0x18, 0x08},
      {"IRQ masked", 0x21, 0xB8, 0xA8},
  };
  for (const Case& c : closed) {
    SCOPED_TRACE(c.name);
    port_out(c.port, c.value);
    EXPECT_EQ(serialFds(), 0);
    port_out(c.port, c.restore);
    EXPECT_EQ(serialFds(), 1);
  }

  // A byte that nothing takes out of RBR (no handler hooked) keeps the
  // device out of the wait: no wait returns at once.
  vector_set(0x0C, nullptr);
  peerWrite("rs");
  deviceReadable();
  EXPECT_EQ(waitOnce(5000), 1);
  EXPECT_EQ(serialFds(), 0);
  EXPECT_EQ(port_in(com1 + 5) & 0x01, 0x01);
}

// Whether the wait holds a device, and whether it would
// return at once.
bool waitHoldsDevice() {
  pollfd fds[5];
  LineWait wait[4];
  int n = serialPollSet(fds, 5, wait);
  struct stat st;
  for (int i = 0; i < n; i++)
    if (fstat(fds[i].fd, &st) == 0 && S_ISCHR(st.st_mode)) return true;
  return false;
}
bool waitReturnsAtOnce() {
  pollfd fds[5];
  LineWait wait[4];
  int n = serialPollSet(fds, 5, wait);
  return poll(fds, static_cast<nfds_t>(n), 0) > 0;
}

TEST_F(Linux, HungUpDeviceLeavesTheWait) {
  makeCom1();
  enableCom1(handler);
  std::string device = ptsname(master);
  testing::internal::CaptureStderr();
  close(master);
  master = -1;
  unlink("com1");  // its name goes with it, as an unplugged adapter's does
  for (int i = 0; i < 3 && waitHoldsDevice(); i++) waitOnce(5000);
  EXPECT_FALSE(waitHoldsDevice());
  EXPECT_FALSE(waitReturnsAtOnce());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "exchtools: com1: the device hung up or was unplugged; waiting for it to come back\n");
  // The line is dead but the UART still answers, and sending loses no time.
  EXPECT_EQ(port_in(com1 + 2), 0x01);
  port_out(com1, 'x');
  EXPECT_EQ(port_in(com1 + 5) & 0x20, 0x20);
  EXPECT_FALSE(waitHoldsDevice());
  // The device is closed at once: the test's own descriptor is its last.
  int open = 0;
  for (int fd = 0; fd < 1024; fd++) {
    char target[256];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    std::string t(target, n > 0 ? static_cast<size_t>(n) : 0);
    if (t == device || t == device + " (deleted)") open++;
  }
  EXPECT_EQ(open, 1);
}

TEST_F(Linux, TransmitterWaitsForAFullDevice) {
  makeCom1();
  // Nobody reads the master side: the device fills, and THRE goes clear
  // with the last byte still held in THR.
  std::string sent;
  while (sent.size() < 1000000 && (port_in(com1 + 5) & 0x20)) {
    char c = static_cast<char>(sent.size() * 13 + sent.size() / 251);
    port_out(com1, static_cast<unsigned char>(c));
    sent += c;
  }
  ASSERT_EQ(port_in(com1 + 5) & 0x20, 0);
  short events = 0;
  ASSERT_EQ(serialFds(&events), 1);
  EXPECT_EQ(events, POLLOUT);

  std::string got;
  char buf[4096];
  for (int i = 0; i < 1000 && got.size() < sent.size(); i++) {
    ssize_t r = read(master, buf, sizeof buf);
    if (r > 0) got.append(buf, static_cast<size_t>(r));
    waitOnce(100);
  }
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(port_in(com1 + 5) & 0x20, 0x20);
  EXPECT_EQ(serialFds(), 0);
}

}  // namespace
