// comsetup: setting, listing and removing ports in a table of its own, the
// lines it keeps, what it refuses, the tables it cannot read or trust, runs
// at once. Each run's folder holds the build's ports (com1 ..), the user's
// table (config/) and the system's (etc/).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "devnodes.h"
#include "killrun.h"
#include "run.h"
#include "standing.h"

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
  RunOptions options(const std::vector<std::string>& args) const {
    RunOptions o;
    o.args = args;
    o.env = {"XDG_CONFIG_HOME=" + dir.file("config")};
    return o;
  }
  RunResult run(const std::vector<std::string>& args, int umask = -1) {
    RunOptions o = options(args);
    o.umask = umask;
    return runProgram(suiteBin("comsetup_t"), dir.path, o);
  }
  // As runnerUid, from a copy of comsetup in a folder of the machine's own
  // that every user may enter, wherever the build is: "" when that cannot
  // be done here (the reason in *skip).
  RunResult runAs(const std::vector<std::string>& args, std::string* skip) {
    std::string bin = dir.file("bin"), copy = bin + "/comsetup_t";
    if (!fileExists(copy)) {
      mkdir(bin.c_str(), 0755);
      std::filesystem::copy_file(suiteBin("comsetup_t"), copy);
      chmod(dir.path.c_str(), 0755);
    }
    *skip = otherUsersMissing(copy);
    if (!skip->empty()) return {};
    RunOptions o = options(args);
    o.uid = runnerUid;
    return runProgram(copy, dir.path, o);
  }
  void folders(const std::string& path) const {
    ASSERT_EQ(system(("mkdir -p " + dir.file(path)).c_str()), 0);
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

  // A relative device is written as the device it is from here.
  const std::string adapter = s.dir.file("adapter");
  RunResult r = s.run({"COM1", "adapter"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "COM1 = " + adapter + " in " + s.table + "\n");
  EXPECT_EQ(r.err, "comsetup_t: adapter: written as " + adapter + ", the device it stands for from this folder\n");
  EXPECT_EQ(readFile(s.table), header + "COM1 = " + adapter + "\n");

  r = s.run({"com3", "NONE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(s.table), header + "COM1 = " + adapter + "\nCOM3 = none\n");

  r = s.run({});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string ports = "COM1 is " + adapter + ", from " + s.table + ":2: present at 3F8\n" +
                      "COM2 is com2, built in: absent: No such file or directory\n" +
                      "COM3 is none, from " + s.table + ":3: absent: the table marks it absent\n" +
                      "COM4 is com4, built in: absent: No such file or directory\n";
  EXPECT_EQ(r.out.substr(0, ports.size()), ports);
  EXPECT_NE(r.out.find("\nSerial devices of this machine:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  " + s.table + " (yours: comsetup COMn DEVICE)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  etc/exchtools/ports (the system's: comsetup --system COMn DEVICE)\n"), std::string::npos);
  EXPECT_EQ(r.err, "");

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
  ASSERT_EQ(s.run({"COM1", "./adapter"}).status, 0);
  RunResult r = s.run({});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string line = "COM1 is " + s.dir.file("adapter") + ", from " + s.table + ":2: present at 3F8, held by comsetup_test, pid " +
                     std::to_string(getpid()) + "\n";
  EXPECT_EQ(r.out.substr(0, line.size()), line) << r.out;
  close(held);
  close(tty);
}

// The port's line is changed where it stands, its comment kept; every other
// byte, comments, blank lines and CR LF, stays as it was (the property of
// every table is tests/pc/porttable_test.cpp's).
TEST(Comsetup, EveryOtherLineKept) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string before, after;
  } const cases[] = {
      {"in place, CR LF kept", {"COM1", "/dev/ttyUSB0"},
       "# my ports\r\n\r\n  com1=/dev/ttyS0 # the old one\r\nCOM2 = none\r\n# end\r\n",
       "# my ports\r\n\r\nCOM1 = /dev/ttyUSB0 # the old one\r\nCOM2 = none\r\n# end\r\n"},
      {"appended in the file's line ends", {"COM4", "/dev/ttyUSB0"}, "# mine\r\nCOM2 = none\r\n",
       "# mine\r\nCOM2 = none\r\nCOM4 = /dev/ttyUSB0\r\n"},
      {"after a last line without its end", {"COM2", "/x"}, "# mine", "# mine\nCOM2 = /x\n"},
      {"after a last line ending in a bare CR", {"COM1", "/a"}, "# mine\r\nCOM2 = /x\r",
       "# mine\r\nCOM2 = /x\r\nCOM1 = /a\r\n"},
      {"a second line for the port goes", {"COM1", "/b"}, "COM1 = /a\n# between\nCOM1 = /c\n",
       "COM1 = /b\n# between\n"},
      {"a broken line for the port mended", {"COM1", "/b"}, "COM1 /dev/ttyS0 # kept\n# kept\n",
       "COM1 = /b # kept\n# kept\n"},
      {"default keeps the rest", {"COM2", "default"}, "# a\nCOM2 = /x # mine\nCOM3 = /y\n", "# a\nCOM3 = /y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine s;
    s.folders("config/exchtools");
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

// A device that sercap refuses as a line whatever the table says (a
// terminal, a pseudo-terminal master, the system's console, a virtual
// console, the terminal comsetup itself runs on) is written all the same,
// with sercap's own reason as the warning, and status 0 as for a device not
// there. The consoles are nodes of the test's own (devnodes.h).
TEST(Comsetup, ADeviceSercapRefusesIsWrittenWithItsReason) {
  NodevDir nodes;
  if (nodes.path.empty()) GTEST_SKIP() << nodes.why;
  const std::string refused = ", and sercap will not take it; written all the same\n";
  struct Case {
    std::string device, why;
    bool onItsInput = false;  // comsetup's standard input is the device
  } const cases[] = {
      {"/dev/tty", "/dev/tty, the terminal of whoever opens it, is no serial line"},
      {"/dev/ptmx", "a pseudo-terminal master (ptmx), which makes a terminal, is no serial line"},
      {nodes.node("console", 5, 1),
       "/dev/console, the system's console (on some machines a serial port the kernel writes to), is no serial line"},
      {nodes.node("tty7", 4, 7),
       "a virtual console (/dev/tty0 .. /dev/tty63, the machine's screen and keyboard) is no serial line"},
      {"", "the terminal of this run's standard input is no serial line", true},
  };
  for (const Case& c : cases) {
    Machine s;
    std::string device = c.device;
    RunResult r;
    if (c.onItsInput) {
      int master = s.pty("adapter");
      device = s.dir.file("adapter");
      RunOptions o = s.options({"-c", "exec \"$0\" COM1 \"$1\" <\"$1\"", suiteBin("comsetup_t"), device});
      r = runProgram("/bin/sh", s.dir.path, o);
      close(master);
    } else {
      ASSERT_NE(device, "");
      r = s.run({"COM1", device});
    }
    SCOPED_TRACE(device);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "comsetup_t: " + device + ": warning: " + c.why + refused);
    EXPECT_EQ(readFile(s.table), header + "COM1 = " + device + "\n");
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
  s.folders("config");
  ASSERT_EQ(chmod(s.dir.file("config").c_str(), 0555), 0);
  std::string skip;
  RunResult r = s.runAs({"COM1", "/dev/ttyUSB0"}, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "comsetup_t: " + s.dir.file("config/exchtools") +
                       ": Permission denied (a folder for the table cannot be made)\n");
  EXPECT_FALSE(fileExists(s.dir.file("config/exchtools")));
}

// A table that cannot be understood: the listing says where, with status 1,
// as sercap would find no port at all.
TEST(Comsetup, ListingABrokenTable) {
  Machine s;
  s.folders("config/exchtools");
  writeFile(s.table, "COM1 = a\nCOM9 = b\n");
  RunResult r = s.run({});
  EXPECT_EQ(r.status, 1);
  std::string where = s.table + ":2: no port COM9 (the table has COM1 .. COM4)";
  EXPECT_EQ(r.out.substr(0, where.size() + 22), "COM1 .. COM4: absent: " + where);
  EXPECT_EQ(r.err, "comsetup_t: " + where + "\n");
  // Setting another port warns that the table stays broken, and keeps the line.
  r = s.run({"COM2", "/x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find(s.table + ":2: warning: no port COM9"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(s.table), "COM1 = a\nCOM9 = b\nCOM2 = /x\n");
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

// Four runs at once, each setting its own port, twenty times over: each
// reads, changes and replaces the table under its folder's lock, so every
// run's port is in the table in the end, none lost to another's rewrite.
TEST(Comsetup, RunsAtOnceEachKeepTheirPort) {
  Machine s;
  std::vector<int> ttys;
  for (int com = 1; com <= 4; com++) ttys.push_back(s.pty("adapter" + std::to_string(com)));
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    std::vector<Running> runs;
    for (int com = 1; com <= 4; com++) {
      std::string device = round % 2 ? "none" : s.dir.file("adapter" + std::to_string(com));
      runs.push_back(startProgram(suiteBin("comsetup_t"), s.dir.path, s.options({"COM" + std::to_string(com), device})));
    }
    std::vector<RunResult> results = waitPrograms(runs);
    for (const RunResult& r : results) {
      EXPECT_EQ(r.status, 0) << r.err;
      // It may have waited for another run, and then says so.
      std::string err = r.err;
      // (Held by comsetup_t, where /proc/locks still shows who.)
      const std::string waited = "comsetup_t: waiting for another run in this folder";
      while (err.compare(0, waited.size(), waited) == 0) err.erase(0, err.find('\n') + 1);
      EXPECT_EQ(err, "");
    }
    std::string text = readFile(s.table);
    for (int com = 1; com <= 4; com++) {
      std::string device = round % 2 ? "none" : s.dir.file("adapter" + std::to_string(com));
      EXPECT_NE(text.find("COM" + std::to_string(com) + " = " + device + "\n"), std::string::npos) << text;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  }
  for (int tty : ttys) close(tty);
}

// A run that finds the table's folder taken says so, waits, and then reads
// the table as the other run left it.
TEST(Comsetup, SaysItWaitsForTheFolder) {
  Machine s;
  s.folders("config/exchtools");
  writeFile(s.table, "COM2 = none\n");
  int lock = open(s.dir.file("config/exchtools/.exchtools.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0400);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  RunOptions o = s.options({"COM1", "none"});
  o.timeout = 60;
  std::vector<Running> runs{startProgram(suiteBin("comsetup_t"), s.dir.path, o)};
  std::string err = firstErrLine(runs[0], 20);
  // What another run writes meanwhile is what this one reads once it has the folder.
  writeFile(s.table, "COM2 = none\nCOM3 = none\n");
  flock(lock, LOCK_UN);
  close(lock);
  RunResult r = waitPrograms(runs)[0];
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(err + r.err, "comsetup_t: waiting for another run in this folder (held by comsetup_test, pid " +
                             std::to_string(getpid()) + ")\n");
  EXPECT_EQ(readFile(s.table), "COM2 = none\nCOM3 = none\nCOM1 = none\n");
}

// A table that is there but cannot be read, or that someone other than its
// owner or root may write or replace, gives no port at all: the listing
// says why and what to do, with status 1 (never the system's table or the
// build's device in its place), and setting a port replaces nothing.
// Where a rule is about who may read, the run is another user's.
TEST(Comsetup, TablesThatCannotBeReadOrTrusted) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
    bool asUser;         // run as runnerUid, not root
    std::string reason;  // after "TABLE: "; DIR the machine's folder
  };
  auto table = [](Machine& m) {
    m.folders("config/exchtools");
    writeFile(m.table, "COM1 = /dev/ttyUSB0\n");
  };
  const Case cases[] = {
      {"a folder this user may not look into",
       [&](Machine& m) { table(m); chmod(m.dir.file("config").c_str(), 0700); }, true,
       "Permission denied (this user may not look into the folder DIR/config, root's, mode 0700: ls -ld DIR/config)"},
      {"a table this user may not read",
       [&](Machine& m) { table(m); chmod(m.table.c_str(), 0600); }, true,
       "Permission denied (the table is root's, mode 0600, and this user may not read it: ls -l TABLE)"},
      {"a loop of links",
       [&](Machine& m) { m.folders("config/exchtools"); ASSERT_EQ(symlink("ports", m.table.c_str()), 0); }, false,
       "Too many levels of symbolic links (a loop of symbolic links on its way: ls -l TABLE)"},
      {"a file where its folder should be",
       [&](Machine& m) { m.folders("config"); writeFile(m.dir.file("config/exchtools"), "x"); }, false,
       "Not a directory (DIR/config/exchtools is no folder: ls -ld DIR/config/exchtools)"},
      {"a link to a FIFO",
       [&](Machine& m) { m.folders("config/exchtools"); mkfifo(m.dir.file("fifo").c_str(), 0644);
                         ASSERT_EQ(symlink("../../fifo", m.table.c_str()), 0); }, false,
       "is a FIFO, not a file"},
      {"anyone may write it",
       [&](Machine& m) { table(m); chmod(m.table.c_str(), 0666); }, false,
       "not trusted: anyone may write it (chmod o-w TABLE)"},
      {"anyone may replace it",
       [&](Machine& m) { table(m); chmod(m.dir.file("config/exchtools").c_str(), 0777); }, false,
       "not trusted: anyone may replace it through the folder DIR/config/exchtools (chmod o-w DIR/config/exchtools)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.folders("etc/exchtools");
    writeFile(m.dir.file("etc/exchtools/ports"), "COM1 = /dev/ttyUSB1\n");
    c.setup(m);
    std::string reason = c.reason;
    for (size_t at; (at = reason.find("TABLE")) != std::string::npos;) reason.replace(at, 5, m.table);
    for (size_t at; (at = reason.find("DIR")) != std::string::npos;) reason.replace(at, 3, m.dir.path);
    const std::string said = m.table + ": " + reason;
    FolderState before = folderState(m.dir.file("config"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"COM2", "none"}}) {
      std::string skip;
      RunResult r = c.asUser ? m.runAs(args, &skip) : m.run(args);
      if (!skip.empty()) GTEST_SKIP() << skip;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "comsetup_t: " + said + "\n");
      if (args.empty()) EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "COM1 .. COM4: absent: " + said + "\n");
      else EXPECT_EQ(r.out, "");
      EXPECT_EQ(folderState(m.dir.file("config")), before);
    }
  }
}

// Whatever the umask, a table comsetup makes is 0644 and its folders 0755,
// the user's configuration folder 0700 where comsetup makes it: a table
// others may write would be one that no program trusts.
TEST(Comsetup, ModesWhateverTheUmask) {
  for (int umask : {0, 077, 027}) {
    SCOPED_TRACE(umask);
    Machine s;
    ASSERT_EQ(s.run({"COM1", "none"}, umask).status, 0);
    EXPECT_EQ(fileMode(s.dir.file("config")), 0700u);
    EXPECT_EQ(fileMode(s.dir.file("config/exchtools")), 0755u);
    EXPECT_EQ(fileMode(s.table), 0644u);
    ASSERT_EQ(s.run({"--system", "COM1", "none"}, umask).status, 0);
    EXPECT_EQ(fileMode(s.dir.file("etc")), 0755u);
    EXPECT_EQ(fileMode(s.dir.file("etc/exchtools")), 0755u);
    EXPECT_EQ(fileMode(s.dir.file("etc/exchtools/ports")), 0644u);
    // Readable by everyone, as the system's table must be.
    EXPECT_EQ(s.run({}, umask).status, 0);
  }
}

// Each folder comsetup makes is put on the disk in its parent before the
// table is written into it: a power cut cannot leave a table whose folder
// is gone.
TEST(Comsetup, TheFoldersItMakesAreOnTheDisk) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  Machine s;
  TempDir logs;
  std::string log = logs.file("trace");
  StraceRun t = straceArgs(suiteBin("comsetup_t"), s.options({"COM1", "none"}), {"-y", "-e", "trace=mkdir,mkdirat,fsync"}, log);
  ASSERT_EQ(runProgram(t.program, s.dir.path, t.opt).status, 0);
  std::string trace = readFile(log);
  for (const std::string& made : {s.dir.file("config"), s.dir.file("config/exchtools")}) {
    SCOPED_TRACE(made);
    size_t mkdirAt = trace.find("\"" + made + "\", 07");
    ASSERT_NE(mkdirAt, std::string::npos) << trace;
    std::string parent = made.substr(0, made.rfind('/'));
    size_t synced = trace.find("fsync(", mkdirAt);
    ASSERT_NE(synced, std::string::npos) << trace;
    EXPECT_EQ(trace.compare(trace.find('<', synced), parent.size() + 2, "<" + parent + ">"), 0) << trace;
  }
}

// A device's control characters never reach the terminal as themselves:
// the listing and the reasons write them out.
TEST(Comsetup, ControlCharactersAreShownWrittenOut) {
  Machine s;
  s.folders("config/exchtools");
  writeFile(s.table, "COM1 = /dev/a\x1b[2Jb\nCOM2 = /dev/c\rd\n");
  RunResult r = s.run({});
  EXPECT_EQ(r.out.substr(0, r.out.find("COM3")), "COM1 is /dev/a\\x1b[2Jb, from " + s.table +
                                                      ":1: absent: No such file or directory\n"
                                                      "COM2 is /dev/c\\rd, from " + s.table +
                                                      ":2: absent: No such file or directory\n");
  r = s.run({"COM3", "/dev/e\x1b" "f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "COM3 = /dev/e\\x1bf in " + s.table + "\n");
  EXPECT_EQ(r.err.find("comsetup_t: /dev/e\\x1bf: warning: "), 0u) << r.err;
}

// A relative HOME or XDG_CONFIG_HOME is not used: the table would be
// relative to wherever a program runs. The listing says so; setting a port
// in the user's table is refused.
TEST(Comsetup, ARelativeHomeIsNotUsed) {
  Machine s;
  RunOptions o;
  o.env = {"XDG_CONFIG_HOME=config", "HOME=home"};
  s.folders("config/exchtools");
  s.folders("home/.config/exchtools");
  writeFile(s.dir.file("config/exchtools/ports"), "COM1 = /dev/ttyUSB0\n");
  writeFile(s.dir.file("home/.config/exchtools/ports"), "COM1 = /dev/ttyUSB0\n");
  RunResult r = runProgram(suiteBin("comsetup_t"), s.dir.path, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("COM1 is com1, built in: "), 0u) << r.out;
  const std::string note = "XDG_CONFIG_HOME (config) is not a full path, and is not used; HOME (home) is not a full "
                           "path, and is not used";
  EXPECT_NE(r.out.find("\n  none of yours: " + note + "\n"), std::string::npos) << r.out;
  o.args = {"COM1", "none"};
  r = runProgram(suiteBin("comsetup_t"), s.dir.path, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "comsetup_t: no table of the user's: " + note + "\n");
  // Only XDG_CONFIG_HOME relative: HOME's own folder is used.
  o.env = {"XDG_CONFIG_HOME=config", "HOME=" + s.dir.file("home")};
  o.args = {};
  r = runProgram(suiteBin("comsetup_t"), s.dir.path, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  " + s.dir.file("home/.config/exchtools/ports") + " (yours: comsetup COMn DEVICE)\n"
                       "    XDG_CONFIG_HOME (config) is not a full path, and is not used\n"),
            std::string::npos)
      << r.out;
}

// A table's path longer than a program can hold is not cut short to some
// other file, nor passed over for the system's table: no port at all.
TEST(Comsetup, ATablesPathTooLongIsNotPassedOver) {
  Machine s;
  s.folders("etc/exchtools");
  writeFile(s.dir.file("etc/exchtools/ports"), "COM1 = /dev/ttyUSB1\n");
  RunOptions o;
  o.env = {"XDG_CONFIG_HOME=/" + std::string(1100, 'c')};
  RunResult r = runProgram(suiteBin("comsetup_t"), s.dir.path, o);
  const std::string said = "$XDG_CONFIG_HOME/exchtools/ports: longer than the 1024 bytes a table's path may have";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "COM1 .. COM4: absent: " + said + "\n");
  EXPECT_EQ(r.err, "comsetup_t: " + said + "\n");
  EXPECT_NE(r.out.find("decides:\n  " + said + "\n  etc/exchtools/ports (the system's"), std::string::npos) << r.out;
  o.args = {"COM1", "none"};
  r = runProgram(suiteBin("comsetup_t"), s.dir.path, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "comsetup_t: " + said + "\n");
}
