// comsetup: setting, listing and removing ports in a table of its own, the
// lines it keeps, and what it refuses. Each run's folder holds the build's
// ports (com1 ..), the user's table (config/) and the system's (etc/).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "killrun.h"
#include "run.h"

namespace {

const std::string usage =
    "usage: comsetup                          list COM1 .. COM4 and the serial devices\n"
    "       comsetup [--system] COMn DEVICE   COMn is DEVICE from now on\n"
    "       comsetup [--system] COMn none     COMn is absent\n"
    "       comsetup [--system] COMn default  COMn as built: its line removed\n"
    "COMn is COM1 .. COM4; the user's table unless --system. See comsetup(1).\n";
const std::string header = "# Which device is each COM port of sercap1, sercap2 (comsetup(1)).\n";

struct Machine {
  TempDir dir;
  std::string table = dir.file("config/exchtools/ports");
  RunResult run(const std::vector<std::string>& args) {
    RunOptions o;
    o.args = args;
    o.env = {"XDG_CONFIG_HOME=" + dir.file("config")};
    return runProgram(suiteBin("comsetup_t"), dir.path, o);
  }
  // A pseudo-terminal at `link`, a serial device as far as comsetup can tell.
  int pty(const std::string& link) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(m, 0);
    EXPECT_EQ(grantpt(m), 0);
    EXPECT_EQ(unlockpt(m), 0);
    EXPECT_EQ(symlink(ptsname(m), dir.file(link).c_str()), 0);
    return m;
  }
};

}  // namespace

TEST(Comsetup, SetListNoneDefault) {
  Machine s;
  int tty = s.pty("adapter");
  // Whatever opens the device's node is seen: comsetup must never.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, ptsname(tty), IN_OPEN), 0);

  RunResult r = s.run({"COM1", "adapter"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "COM1 = adapter in " + s.table + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(s.table), header + "COM1 = adapter\n");
  EXPECT_EQ(fileMode(s.dir.file("config/exchtools")), 0700u);

  r = s.run({"com3", "NONE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(s.table), header + "COM1 = adapter\nCOM3 = none\n");

  r = s.run({});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string ports = "COM1 is adapter, from " + s.table + ":2: present at 3F8\n" +
                      "COM2 is com2, built in: absent: No such file or directory\n" +
                      "COM3 is none, from " + s.table + ":3: absent: the table marks it absent\n" +
                      "COM4 is com4, built in: absent: No such file or directory\n";
  EXPECT_EQ(r.out.substr(0, ports.size()), ports);
  EXPECT_NE(r.out.find("\nSerial devices of this machine:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  " + s.table + " (yours: comsetup COMn DEVICE)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  etc/exchtools/ports (the system's: comsetup --system COMn DEVICE)\n"), std::string::npos);

  r = s.run({"COM1", "default"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "COM1: its line removed from " + s.table + "; the build's device from now on\n");
  EXPECT_EQ(readFile(s.table), header + "COM3 = none\n");
  r = s.run({"COM1", "default"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "COM1: " + s.table + " has no line for it; nothing to change\n");
  EXPECT_EQ(readFile(s.table), header + "COM3 = none\n");

  inotify_event ev;
  EXPECT_LT(read(watch, &ev, sizeof ev), 0) << "the device was opened";
  close(watch);
  close(tty);
}

// A port that another program holds says which, as sercap would.
TEST(Comsetup, ListingSaysWhoHoldsAPort) {
  Machine s;
  int tty = s.pty("adapter");
  int held = open(s.dir.file("adapter").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(s.run({"COM1", "adapter"}).status, 0);
  RunResult r = s.run({});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string line = "COM1 is adapter, from " + s.table + ":2: present at 3F8, held by comsetup_test, pid " +
                     std::to_string(getpid()) + "\n";
  EXPECT_EQ(r.out.substr(0, line.size()), line) << r.out;
  close(held);
  close(tty);
}

// The port's line is changed where it stands; every other byte, comments,
// blank lines and CR LF, stays as it was.
TEST(Comsetup, EveryOtherLineKept) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string before, after;
  } const cases[] = {
      {"in place, CR LF kept", {"COM1", "/dev/ttyUSB0"},
       "# my ports\r\n\r\n  com1=/dev/ttyS0 # the old one\r\nCOM2 = none\r\n# end\r\n",
       "# my ports\r\n\r\nCOM1 = /dev/ttyUSB0\r\nCOM2 = none\r\n# end\r\n"},
      {"appended in the file's line ends", {"COM4", "/dev/ttyUSB0"}, "# mine\r\nCOM2 = none\r\n",
       "# mine\r\nCOM2 = none\r\nCOM4 = /dev/ttyUSB0\r\n"},
      {"after a last line without its end", {"COM2", "x"}, "# mine", "# mine\nCOM2 = x\n"},
      {"a second line for the port goes", {"COM1", "b"}, "COM1 = a\n# between\nCOM1 = c\n",
       "COM1 = b\n# between\n"},
      {"a broken line for the port mended", {"COM1", "b"}, "COM1 /dev/ttyS0\n# kept\n", "COM1 = b\n# kept\n"},
      {"default keeps the rest", {"COM2", "default"}, "# a\nCOM2 = x # mine\nCOM3 = y\n", "# a\nCOM3 = y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine s;
    ASSERT_EQ(system(("mkdir -p " + s.dir.file("config/exchtools")).c_str()), 0);
    writeFile(s.table, c.before);
    RunResult r = s.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(s.table), c.after);
  }
}

TEST(Comsetup, TheSystemsTable) {
  Machine s;
  RunResult r = s.run({"--system", "COM2", "/dev/ttyUSB1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(s.dir.file("etc/exchtools/ports")), header + "COM2 = /dev/ttyUSB1\n");
  EXPECT_EQ(fileMode(s.dir.file("etc/exchtools")), 0755u);
  EXPECT_FALSE(fileExists(s.dir.file("config")));
  r = s.run({});
  EXPECT_NE(r.out.find("COM2 is /dev/ttyUSB1, from etc/exchtools/ports:2: absent: No such file or directory (is "
                       "the adapter plugged in? ls /dev/serial/by-id)\n"),
            std::string::npos)
      << r.out;
}

// A device that is not there now, or is no serial device, is written all
// the same, with a warning: the adapter may be unplugged.
TEST(Comsetup, ADeviceNotThereIsWrittenWithAWarning) {
  struct Case {
    std::string device, warning;
  } const cases[] = {
      {"/dev/ttyUSB-not-here", "comsetup_t: /dev/ttyUSB-not-here: warning: No such file or directory (is the adapter "
                               "plugged in? ls /dev/serial/by-id); written all the same (an adapter may be unplugged "
                               "now)\n"},
      {"/dev/null", "comsetup_t: /dev/null: warning: not a serial device (the kernel reports no terminal there); "
                    "written all the same (an adapter may be unplugged now)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    Machine s;
    RunResult r = s.run({"COM1", c.device});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warning);
    EXPECT_EQ(readFile(s.table), header + "COM1 = " + c.device + "\n");
  }
}

TEST(Comsetup, RefusalsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string why;  // after "comsetup_t: "
  } const cases[] = {
      {{"COM5", "/dev/ttyUSB0"}, "COM5: not a port the programs have (COM1 .. COM4)"},
      {{"LPT1", "x"}, "LPT1: not a port the programs have (COM1 .. COM4)"},
      {{"COM1"}, "COM1: what device? (a device, none or default)"},
      {{"COM1", "a", "b"}, "b: one word too many"},
      {{"-x"}, "-x: no such option"},
      {{"--system"}, "--system: which port, and what device?"},
      {{"COM1", "a#b"}, "a#b: cannot stand in the table (no #, no line break, no blank at either end)"},
      {{"COM1", ""}, ": cannot stand in the table (no #, no line break, no blank at either end)"},
      {{"COM1", " x"}, " x: cannot stand in the table (no #, no line break, no blank at either end)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Machine s;
    RunResult r = s.run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "comsetup_t: " + c.why + "\n" + usage);
    EXPECT_FALSE(fileExists(s.dir.file("config")));
    EXPECT_FALSE(fileExists(s.dir.file("etc")));
  }
  Machine s;
  RunResult r = s.run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, usage);
}

TEST(Comsetup, ATableItCannotWrite) {
  Machine s;
  writeFile(s.dir.file("config"), "a file where the folder would be");
  RunResult r = s.run({"COM1", "/dev/ttyUSB0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "comsetup_t: " + s.table + ": Not a directory (its folder cannot be made)\n");
  EXPECT_EQ(readFile(s.dir.file("config")), "a file where the folder would be");

  Machine folder;
  ASSERT_EQ(system(("mkdir -p " + folder.table).c_str()), 0);
  r = folder.run({"COM1", "/dev/ttyUSB0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "comsetup_t: " + folder.table + ": not a regular file\n");
}

// A table that cannot be understood: the listing says where, with status 1,
// as sercap would find no port at all.
TEST(Comsetup, ListingABrokenTable) {
  Machine s;
  ASSERT_EQ(system(("mkdir -p " + s.dir.file("config/exchtools")).c_str()), 0);
  writeFile(s.table, "COM1 = a\nCOM9 = b\n");
  RunResult r = s.run({});
  EXPECT_EQ(r.status, 1);
  std::string where = s.table + ":2: no port COM9 (the table has COM1 .. COM4)";
  EXPECT_EQ(r.out.substr(0, where.size() + 22), "COM1 .. COM4: absent: " + where);
  EXPECT_EQ(r.err, "comsetup_t: " + where + "\n");
  // Setting another port warns that the table stays broken, and keeps the line.
  r = s.run({"COM2", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find(s.table + ":2: warning: no port COM9"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(s.table), "COM1 = a\nCOM9 = b\nCOM2 = x\n");
}

// Killed at any of its system calls and run again, comsetup leaves the
// table as one clean run does: never a table cut short, nor one missing.
TEST(Comsetup, KilledAnywhereTheTableIsWhole) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  auto setup = [](const TempDir& d) {
    if (system(("mkdir -p " + d.file("etc/exchtools")).c_str()) != 0) throw std::runtime_error("no folder");
    writeFile(d.file("etc/exchtools/ports"), "# the machine's\r\nCOM2 = none\r\n");
  };
  RunOptions o;
  o.args = {"--system", "COM1", "/dev/ttyUSB-not-here"};
  KillTable t = killTable(suiteBin("comsetup_t"), setup, o);
  EXPECT_GT(t.calls, 0);
  EXPECT_EQ(t.killed, t.calls);
  for (const std::string& f : t.failures) ADD_FAILURE() << f;
}
