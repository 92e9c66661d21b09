// sercap end to end, as a user at a terminal runs it: the console is a
// pseudo-terminal (raw input, keys and screen for real) and so is the serial
// line. The builds under test find COM1..COM4 at ports/com1..com4 in their
// working folder, which each test makes for itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devnodes.h"
#include "killrun.h"
#include "ptyrun.h"
#include "run.h"
#include "standing.h"

namespace {

const std::string com1Base = "3F8";

std::string address(int com, const std::string& base) {
  return crlf(cp866("\n\nАдрес вашего используемого порта COM" + std::to_string(com) + " - " + base + "\n"));
}

std::string usageText() {
  return crlf(cp866("Прием и отображение информации из имеющегося\n"
                    "  последовательного порта COMx.\n"
                    "Формат командной строки - \n"
                    "  sercap.exe -d fileName\n"
                    "   где\n"
                    "     -d       - указание выводить на экран принимаемые байты\n"
                    "     fileName - название выходного текстового файла\n"
                    "\n"));
}

// What the screen shows for `bytes` from the start of a row on a terminal
// `cols` wide (0: a pipe, a file, or no width known): "xx " each, 27 to a
// row, and a row ends as on the PC's 80-column screen (a lone "\r"; also for
// 0), on a wider terminal with the wrap after the 80th column made by hand
// ("\r\n \r"), on a narrower one with a line break in place of the blank
// after the 27th entry and after each entry that fills a line.
std::string shown(const std::string& bytes, int cols = 80, int* symCnt = nullptr) {
  int local = 0;
  int& n = symCnt ? *symCnt : local;
  int perLine = cols > 0 && cols < 80 ? std::max(1, (cols + 1) / 3) : 27;
  std::string out;
  char e[8];
  for (char c : bytes) {
    snprintf(e, sizeof e, "%02x", static_cast<unsigned char>(c));
    out += e;
    ++n;
    bool rowEnd = n == 27;
    if (rowEnd) n = 0;
    if (perLine < 27) out += rowEnd || n % perLine == 0 ? "\r\n" : " ";
    else if (!rowEnd) out += " ";
    else out += cols > 80 ? "\r\n \r" : " \r";
  }
  return out;
}

// What a terminal `cols` wide shows after `bytes`, line by line, as xterm and
// the Linux console do it: a character put in the last column leaves the
// cursor there, and the next printable one wraps to a new line; CR goes to
// the first column, LF one line down; other control bytes show nothing.
// Lines are never scrolled away.
std::vector<std::string> terminalScreen(const std::string& bytes, int cols) {
  std::vector<std::string> lines(1, std::string(static_cast<size_t>(cols), ' '));
  size_t row = 0;
  int col = 0;
  bool wrapNext = false;
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      col = 0, wrapNext = false;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back(static_cast<size_t>(cols), ' ');
      wrapNext = false;
    } else if (c >= 0x20 && c != 0x7F) {
      if (wrapNext) {
        col = 0, wrapNext = false;
        if (++row == lines.size()) lines.emplace_back(static_cast<size_t>(cols), ' ');
      }
      lines[row][static_cast<size_t>(col)] = ch;
      if (col == cols - 1) wrapNext = true;
      else col++;
    }
  }
  return lines;
}

// Whether `lines` show every byte of `bytes` in order, as two lowercase
// digits each on one line, with every row of 27 beginning in the first
// column of a line of its own.
testing::AssertionResult showsEveryByte(const std::vector<std::string>& lines, const std::string& bytes) {
  std::string text;  // the screen in reading order
  std::vector<int> colOf;
  for (const std::string& l : lines)
    for (size_t c = 0; c < l.size(); c++) text += l[c], colOf.push_back(static_cast<int>(c));
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::string seen;
  size_t entries = 0;
  for (size_t i = 0; i < text.size();) {
    if (!hex(text[i])) {
      i++;
      continue;
    }
    if (i + 1 >= text.size() || !hex(text[i + 1]) || colOf[i + 1] != colOf[i] + 1)
      return testing::AssertionFailure() << "entry " << entries << " is not two digits on one line";
    if (entries % 27 == 0 && colOf[i] != 0)
      return testing::AssertionFailure() << "entry " << entries << " begins a row in column " << colOf[i];
    seen += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    entries++;
    i += 2;
  }
  if (seen != bytes) return testing::AssertionFailure() << seen.size() << " entries, not the " << bytes.size() << " bytes";
  return testing::AssertionSuccess();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += "|" + l + "|\n";
  return all;
}

const std::string esc = "\x1b";
const std::string nul(1, '\0');

// Settings a line has before sercap takes it, unlike any it makes: every
// way out must give them back exactly.
termios lineBefore(int fd) {
  termios t;
  tcgetattr(fd, &t);
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  t.c_cflag |= CSTOPB;
  cfsetspeed(&t, B9600);
  tcsetattr(fd, TCSANOW, &t);
  tcgetattr(fd, &t);
  return t;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
         std::string(reinterpret_cast<const char*>(a.c_cc), NCCS) == std::string(reinterpret_cast<const char*>(b.c_cc), NCCS);
}

// One run of a sercap build in a folder of its own, with COM1 on a line
// the test holds (unless noLine).
struct Capture {
  TempDir dir;
  std::unique_ptr<Line> line;
  Spawn s;
  termios lineSettings{};
  explicit Capture(bool withLine = true) {
    mkdir(dir.file("ports").c_str(), 0755);
    if (withLine) line = std::make_unique<Line>(dir.file("ports/com1"));
  }
  // Gives the line settings of its own, which every way out must restore.
  void distinctLine() { lineSettings = lineBefore(line->master); }
  // strace's options, for a run under strace (straceMissing() must be ""),
  // and where its trace goes.
  std::vector<std::string> traced;
  std::string traceLog = "/dev/null";
  void start(const std::vector<std::string>& args, SpawnOptions o = {}, const char* program = "sercap_t1") {
    o.args = args;
    if (traced.empty()) return spawn(s, suiteBin(program), dir.path, o);
    // LeakSanitizer cannot look for leaks in a traced program: in the ASan
    // build it would fail the run at its end.
    o.args = {"-f", "-qq", "-o", traceLog, "-E", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
    o.args.insert(o.args.end(), traced.begin(), traced.end());
    o.args.push_back("--");
    o.args.push_back(suiteBin(program));
    o.args.insert(o.args.end(), args.begin(), args.end());
    spawn(s, "/usr/bin/strace", dir.path, o);
  }
  // "sercap -d" with its screen on a terminal `cols` wide, or a pipe; waits
  // for the port to be open.
  void showing(unsigned short cols, bool toTerminal) {
    SpawnOptions o;
    o.cols = cols;
    o.consoleOut = toTerminal;
    start({"-d"}, o);
    opened();
  }
  // What the run has shown so far: the terminal's screen, or the pipe's bytes.
  std::string& shownText(bool toTerminal) { return toTerminal ? s.screen : s.out; }
  // Waits for the port to be open: the opening 0x00 on the line.
  void opened() {
    ASSERT_TRUE(pumpBothUntil(s, *line, [&] { return !line->got.empty(); }, 5000)) << s.screen << s.err;
    line->release();
    ASSERT_EQ(line->got[0], '\0');
  }
  // The board sends bytes; waits till the screen (or the program) has them.
  void board(const std::string& bytes, const std::string& screenAfter = "") {
    line->send(bytes);
    if (screenAfter.empty()) return;
    ASSERT_TRUE(pumpBothUntil(s, *line, [&] { return s.screen.size() >= screenAfter.size(); }, 10000))
        << s.screen.size() << " of " << screenAfter.size();
  }
  void keysArrive(const std::string& want) {
    EXPECT_TRUE(pumpBothUntil(s, *line, [&] { return line->got.size() >= want.size(); }, 5000));
    EXPECT_EQ(line->got, want);
  }
  int end(const std::string& keys = esc) {
    typeKeys(s, keys);
    return finish(s);
  }
  bool restored() { return (consoleSettings(s).c_lflag & (ECHO | ICANON)) == (ECHO | ICANON); }
  // Both the console and the line as they were before the run.
  bool bothRestored() {
    termios l;
    return sameSettings(consoleSettings(s), s.before) && tcgetattr(line->master, &l) == 0 &&
           sameSettings(l, lineSettings);
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const char* n : {"out.bin", "iiiiiiii.iii"})
      if (fileExists(dir.file(n))) names.push_back(n);
    return names;
  }
};

TEST(Sercap, UsageForEveryCommandLineItCannotTake) {
  struct Case {
    std::vector<std::string> args;
    std::string why;  // on standard error, after "sercap_t1: "
  } const cases[] = {
      {{}, "no file name and no -d given"},
      {{"-x"}, "-x: not the switch -d"},
      {{"out.bin", "-x"}, "-x: after the file name only the switch -d may come"},
      {{"-x", "out.bin"}, "-x: not the switch -d"},
      {{"a", "-d", "b"}, "two arguments at most: -d and a file name"},
      {{""}, "the file name is empty"},
      {{"-d", ""}, "the file name is empty"},
      {{std::string(128, 'n')}, std::string(128, 'n') + ": the file name is longer than 127 characters"},
  };
  for (const Case& k : cases) {
    const std::vector<std::string>& args = k.args;
    Capture c;
    RunOptions o;
    o.args = args;
    RunResult r = runProgram(suiteBin("sercap_t1"), c.dir.path, o);
    std::string name = testing::PrintToString(args).substr(0, 40);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, usageText()) << name;
    EXPECT_EQ(r.err, "sercap_t1: " + k.why + "\n") << name;
    EXPECT_TRUE(c.files().empty()) << name;
    EXPECT_TRUE(c.line->got.empty()) << name;
  }
}

TEST(Sercap, NoPortAtAll) {
  Capture c(false);
  RunOptions o;
  o.args = {"out.bin", "-d"};
  RunResult r = runProgram(suiteBin("sercap_t1"), c.dir.path, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, crlf(cp866("На вашей машине нету портов COM!\n")));
  EXPECT_EQ(r.err, "sercap_t1: COM1 is ports/com1, built in: No such file or directory\n");
  EXPECT_TRUE(c.files().empty());
}

TEST(Sercap, Com2BuildWithOnlyCom1) {
  Capture c;
  c.start({"out.bin"}, {}, "sercap_t2");
  EXPECT_EQ(finish(c.s), 1);
  EXPECT_EQ(c.s.screen, address(2, "0") + "\a" + crlf(cp866("\nНе могу открыть последовательный порт - 0\n")));
  EXPECT_EQ(c.s.err, "sercap_t2: COM2 is ports/com2, built in: No such file or directory\n");
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "");
  c.line->poll(0);
  EXPECT_EQ(c.line->got, "");
}

// The machine's tables of ports say which device is COM1; the build's
// ports/com1 is then not even looked at.
TEST(Sercap, TheTableOfPortsMovesCom1) {
  struct Case {
    const char* name;
    const char* table;  // where the test's build finds it, in the run's folder
  } const cases[] = {
      {"the user's", "config/exchtools/ports"},
      {"the system's", "etc/exchtools/ports"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c;  // a line at ports/com1 too, which must hear nothing
    ASSERT_EQ(system(("mkdir -p " + c.dir.file("config/exchtools") + " " + c.dir.file("etc/exchtools") + " " +
                      c.dir.file("adapter")).c_str()), 0);
    writeFile(c.dir.file(k.table), "# the adapter\nCOM1 = adapter/tty\n");
    Line moved(c.dir.file("adapter/tty"));
    SpawnOptions o;
    o.env = {"XDG_CONFIG_HOME=" + c.dir.file("config")};
    c.start({"out.bin"}, o);
    ASSERT_TRUE(pumpBothUntil(c.s, moved, [&] { return !moved.got.empty(); }, 5000)) << c.s.err;
    moved.release();
    EXPECT_EQ(moved.got, nul);
    moved.send("board");
    pumpBothUntil(c.s, moved, [&] { return false; }, 300);
    typeKeys(c.s, esc);
    EXPECT_EQ(finish(c.s), 0);
    EXPECT_EQ(readFile(c.dir.file("out.bin")), "board");
    c.line->poll(0);
    EXPECT_EQ(c.line->got, "");
  }
}

// A person at a terminal is told which device the capture uses and how it
// ends, in file-only mode too; a pipe or a file is spared the line.
TEST(Sercap, TheTerminalIsToldWhichDeviceAndHowToEnd) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "standard error a terminal" : "standard error a pipe");
    Capture c;
    SpawnOptions o;
    o.consoleErr = terminal;
    c.start({"out.bin"}, o);
    c.opened();
    const std::string line = "sercap_t1: COM1 is ports/com1, built in: capturing; Esc ends the capture\n";
    if (terminal) EXPECT_TRUE(waitScreen(c.s, address(1, com1Base) + line)) << c.s.screen;
    else pumpBoth(c.s, *c.line, 200);
    EXPECT_EQ(c.end(), 0);
    EXPECT_EQ(c.s.err, "");
    EXPECT_EQ(c.s.screen.substr(0, address(1, com1Base).size() + line.size()),
              address(1, com1Base) + (terminal ? line : ""));
  }
}

// How many times `part` stands in `text`.
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// A capture on a terminal says how it goes, on standard error: without -d
// a status row rewritten in place (the bytes so far, of 60000, the time
// running, the port), at most four times a second; with or without -d, one
// line at the end, or why fewer bytes were kept. A pipe gets none of it,
// and standard output stays the capture's own bytes.
TEST(Sercap, ACaptureOnATerminalSaysHowItGoes) {
  const std::string row = "\rCOM1: ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool errOnTerminal, outOnTerminal;
    size_t bytes;        // the board sends these, one at a time when few
    long sizeLimit;      // RLIMIT_FSIZE, -1 none
    bool statusRow;
    std::string end;     // the last line on the terminal, "" for none
  } cases[] = {
      {"file only", {"out.bin"}, true, true, 150, -1, true, "out.bin: 150 bytes\n"},
      {"file only, standard output a pipe", {"out.bin"}, true, false, 3, -1, true, "out.bin: 3 bytes\n"},
      {"one byte", {"out.bin"}, true, true, 1, -1, true, "out.bin: 1 byte\n"},
      {"shown and written", {"-d", "out.bin"}, true, true, 3, -1, false, "out.bin: 3 bytes\n"},
      {"shown only", {"-d"}, true, true, 3, -1, false, "3 bytes received, shown only: no file was named\n"},
      {"a full buffer", {"out.bin"}, true, true, 60010, -1, true, "out.bin: 60000 bytes, the most a capture holds\n"},
      {"a file that could not take them", {"out.bin"}, true, true, 120, 50, true,
       "out.bin: not all of the 120 bytes captured are in it (said above)\n"},
      {"standard error a pipe", {"out.bin"}, false, true, 3, -1, false, ""},
      {"standard error a pipe, -d", {"-d", "out.bin"}, false, true, 3, -1, false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c;
    SpawnOptions o;
    o.consoleErr = k.errOnTerminal;
    o.consoleOut = k.outOnTerminal;
    o.fileSizeLimit = k.sizeLimit;
    c.start(k.args, o);
    c.opened();
    std::string bytes = pattern(k.bytes, 31);
    double began = 0, took = 0;
    if (k.bytes == 150) {
      // A byte every 10 ms for a second and a half, then a pause past the
      // next whole second: the row follows both, four times a second at most.
      timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      began = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
      for (char b : bytes) {
        c.line->send(std::string(1, b));
        pumpBoth(c.s, *c.line, 10);
      }
      EXPECT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return c.s.screen.find(row + "150 of 60000 bytes, 0:02") != std::string::npos; },
                                3000))
          << c.s.screen;
      clock_gettime(CLOCK_MONOTONIC, &t);
      took = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9 - began;
    } else {
      c.line->send(bytes);
      pumpBoth(c.s, *c.line, k.bytes > 60000 ? 1500 : 300);
    }
    int status = k.bytes > 60000 ? finish(c.s, 60000) : c.end();
    EXPECT_EQ(status, k.sizeLimit < 0 ? 0 : 1);
    const std::string& terminal = c.s.screen;
    if (k.statusRow) {
      EXPECT_EQ(terminal.find(row + "0 of 60000 bytes, 0:00"), terminal.find(row)) << "the row is there at once";
      // (A full buffer may come before a quarter of a second is out.)
      if (k.bytes < 60000) {
        EXPECT_NE(terminal.find(row + std::to_string(k.bytes) + " of 60000 bytes, 0:0"), std::string::npos)
            << terminal;
      }
      // Blanked before the end line takes its place.
      size_t last = terminal.rfind(row);
      size_t width = terminal.find('\r', last + 1) - last - 1;
      EXPECT_EQ(terminal.substr(last + 1 + width, width + 2), "\r" + std::string(width, ' ') + "\r");
    } else {
      EXPECT_EQ(terminal.find(row), std::string::npos) << terminal;
    }
    if (k.bytes == 150) {
      size_t rows = countOf(terminal, row);
      EXPECT_GE(rows, 5u) << "the row follows the capture";
      EXPECT_LE(static_cast<double>(rows), took * 4 + 2) << rows << " rows in " << took << " s";
      EXPECT_NE(terminal.find(row + "150 of 60000 bytes, 0:01"), std::string::npos) << terminal;
    }
    if (!k.end.empty()) {
      EXPECT_EQ(terminal.substr(terminal.size() - std::min(terminal.size(), k.end.size())), k.end);
    } else {
      EXPECT_EQ(c.s.err, "");
    }
    if (!k.errOnTerminal) {
      EXPECT_EQ(terminal.find(" bytes"), std::string::npos) << terminal;
    }
    if (!k.outOnTerminal) {
      EXPECT_EQ(c.s.out, address(1, com1Base));
    }
    if (k.args.back() == "out.bin") {
      EXPECT_TRUE(readFile(c.dir.file("out.bin")) ==
                  bytes.substr(0, k.sizeLimit >= 0 ? static_cast<size_t>(k.sizeLimit) : 60000));
    }
  }
}

// The simulator's builds read no table, and say what to start when the
// simulator's link is not there.
TEST(Sercap, TheSimulatorsBuildWithNoSimulator) {
  TempDir d;
  mkdir(d.file("config").c_str(), 0755);
  mkdir(d.file("config/exchtools").c_str(), 0755);
  writeFile(d.file("config/exchtools/ports"), "COM1 = /dev/ttyUSB0\n");
  RunOptions o;
  o.args = {"out.bin"};
  o.env = {"XDG_CONFIG_HOME=" + d.file("config")};
  RunResult r = runProgram(suiteBin("sercap1-sim"), d.path, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, crlf(cp866("На вашей машине нету портов COM!\n")));
  EXPECT_EQ(r.err, "sercap1-sim: COM1 is boardsim-com1, built in: No such file or directory (is boardsim running? "
                   "start it first: boardsim boardsim-com1 &)\n");
}

// A table that cannot be understood opens nothing, not even the device the
// build would have used: the machine has no serial port.
TEST(Sercap, ABrokenTableOfPortsOpensNothing) {
  Capture c;
  mkdir(c.dir.file("config").c_str(), 0755);
  mkdir(c.dir.file("config/exchtools").c_str(), 0755);
  std::string table = c.dir.file("config/exchtools/ports");
  writeFile(table, "COM1 = ports/com1\nCOM5 = ports/com2\n");
  RunOptions o;
  o.args = {"out.bin", "-d"};
  o.env = {"XDG_CONFIG_HOME=" + c.dir.file("config")};
  RunResult r = runProgram(suiteBin("sercap_t1"), c.dir.path, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, crlf(cp866("На вашей машине нету портов COM!\n")));
  EXPECT_EQ(r.err, "sercap_t1: " + table + ":2: no port COM5 (the table has COM1 .. COM4)\n");
  EXPECT_TRUE(c.files().empty());
  c.line->poll(200);
  EXPECT_EQ(c.line->got, "");  // no 0x00: the board was never woken
}

// A table that is there but cannot be read, or that others may write,
// opens nothing either: not the device it names, not the next table's,
// not the build's. Where the rule is about who may read, sercap runs as
// another user, from a copy in the test's own folder.
TEST(Sercap, ATableThatCannotBeReadOrTrustedOpensNothing) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&, const std::string&)> setup;  // the folder, the table
    bool asUser;
    std::string reason;  // after "TABLE: "; DIR the run's folder
  };
  auto table = [](const TempDir& d, const std::string& t) {
    mkdir(d.file("config").c_str(), 0755);
    mkdir(d.file("config/exchtools").c_str(), 0755);
    writeFile(t, "COM1 = ports/com1\n");
  };
  const Case cases[] = {
      {"anyone may write it", [&](const TempDir& d, const std::string& t) { table(d, t); chmod(t.c_str(), 0666); }, false,
       "not trusted: anyone may write it (chmod o-w TABLE)"},
      {"a loop of links",
       [&](const TempDir& d, const std::string& t) { table(d, t); unlink(t.c_str()); ASSERT_EQ(symlink("ports", t.c_str()), 0); }, false,
       "Too many levels of symbolic links (a loop of symbolic links on its way: ls -l TABLE)"},
      {"a file where its folder should be",
       [&](const TempDir& d, const std::string&) { mkdir(d.file("config").c_str(), 0755); writeFile(d.file("config/exchtools"), ""); },
       false, "Not a directory (DIR/config/exchtools is no folder: ls -ld DIR/config/exchtools)"},
      {"a folder this user may not look into",
       [&](const TempDir& d, const std::string& t) { table(d, t); chmod(d.file("config").c_str(), 0700); }, true,
       "Permission denied (this user may not look into the folder DIR/config, root's, mode 0700: ls -ld DIR/config)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c;
    std::string t = c.dir.file("config/exchtools/ports");
    k.setup(c.dir, t);
    RunOptions o;
    o.args = {"out.bin", "-d"};
    o.env = {"XDG_CONFIG_HOME=" + c.dir.file("config")};
    std::string program = suiteBin("sercap_t1");
    if (k.asUser) {
      mkdir(c.dir.file("bin").c_str(), 0755);
      program = c.dir.file("bin/sercap_t1");
      std::filesystem::copy_file(suiteBin("sercap_t1"), program);
      chmod(c.dir.path.c_str(), 0755);
      if (std::string why = otherUsersMissing(program); !why.empty()) GTEST_SKIP() << why;
      o.uid = runnerUid;
    }
    RunResult r = runProgram(program, c.dir.path, o);
    std::string reason = k.reason;
    for (size_t at; (at = reason.find("TABLE")) != std::string::npos;) reason.replace(at, 5, t);
    for (size_t at; (at = reason.find("DIR")) != std::string::npos;) reason.replace(at, 3, c.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, crlf(cp866("На вашей машине нету портов COM!\n")));
    EXPECT_EQ(r.err, "sercap_t1: " + t + ": " + reason + "\n");
    EXPECT_TRUE(c.files().empty());
    c.line->poll(200);
    EXPECT_EQ(c.line->got, "");  // no 0x00: the board was never woken
  }
}

// A device's name reaches standard error with its control characters
// written out: a CR in it cannot overwrite the line, an escape cannot
// clear the screen.
TEST(Sercap, ADevicesControlCharactersAreWrittenOut) {
  Capture c;
  mkdir(c.dir.file("config").c_str(), 0755);
  mkdir(c.dir.file("config/exchtools").c_str(), 0755);
  std::string table = c.dir.file("config/exchtools/ports");
  writeFile(table, "COM1 = ports/no\rcom1\x1b[2J\n");
  RunOptions o;
  o.args = {"out.bin"};
  o.env = {"XDG_CONFIG_HOME=" + c.dir.file("config")};
  RunResult r = runProgram(suiteBin("sercap_t1"), c.dir.path, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sercap_t1: COM1 is ports/no\\rcom1\\x1b[2J, from " + table + ":1: No such file or directory\n");
}

TEST(Sercap, FileThatCannotBeCreated) {
  Capture c;
  c.start({"-d", "nodir/out.bin"});
  EXPECT_EQ(finish(c.s), 1);
  EXPECT_EQ(c.s.screen, address(1, com1Base) + crlf(cp866("Ошибка открытия файла nodir/out.bin\n")));
  EXPECT_EQ(c.s.err, "sercap_t1: nodir/out.bin: No such file or directory\n");
  c.line->poll(0);
  EXPECT_EQ(c.line->got, "");  // the port was never opened
}

TEST(Sercap, CaptureInEachMode) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool screen, file;
  } cases[] = {
      {"file only", {"out.bin"}, false, true},
      {"display only", {"-d"}, true, false},
      {"display and file", {"-d", "out.bin"}, true, true},
      {"name first", {"out.bin", "-D"}, true, true},
      {"name first, /d", {"out.bin", "/d"}, true, true},
  };
  for (const Case& m : cases) {
    SCOPED_TRACE(m.name);
    Capture c;
    c.start(m.args);
    c.opened();
    std::string first = std::string("\x0a\xff\x00\x1b\x0d", 5) + pattern(5);
    std::string rest = pattern(30, 7);
    std::string screen = address(1, com1Base);
    int symCnt = 0;
    // Ten bytes, Enter (a new row), two keys, then 30 bytes: a row of 27 and
    // the start of the next.
    if (m.screen) {
      screen += shown(first, 80, &symCnt);
      c.board(first, screen);
      EXPECT_EQ(c.s.screen.substr(address(1, com1Base).size(), 15), "0a ff 00 1b 0d ");
    } else {
      c.board(first);
      pumpBoth(c.s, *c.line, 200);
    }
    // Enter breaks the row in every mode, shown bytes or not.
    typeKeys(c.s, "\r");
    screen += "\r\n";
    ASSERT_TRUE(waitScreen(c.s, screen));
    typeKeys(c.s, "ab");
    c.keysArrive(nul + "ab");
    symCnt = 0;
    if (m.screen) {
      screen += shown(rest, 80, &symCnt);
      c.board(rest, screen);
    } else {
      c.board(rest);
      pumpBoth(c.s, *c.line, 300);
    }
    EXPECT_EQ(c.end(), 0);
    // The last row shown is cut short: the prompt gets a row of its own.
    if (m.screen) screen += "\r\n";
    EXPECT_EQ(c.s.screen, screen);
    if (m.file) {
      EXPECT_EQ(readFile(c.dir.file("out.bin")), first + rest);
    }
    EXPECT_EQ(c.files(), m.file ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{});
    EXPECT_TRUE(c.restored());
  }
}

TEST(Sercap, ExtendedKeysGoToTheBoardAndTheRunGoesOn) {
  Capture c;
  c.start({"out.bin", "-d"});
  c.opened();
  typeKeys(c.s, "\x1b[A");  // Up
  c.keysArrive(nul + std::string("\x00\x48", 2));
  typeKeys(c.s, "\x1b[24~\x1a\x7f\x1c");  // F12, Ctrl-Z, Backspace, Ctrl-\\ (an ordinary key)
  c.keysArrive(nul + std::string("\x00\x48\x00\x86\x1a\x08\x1c", 7));
  c.board("\x42", address(1, com1Base) + "42 ");
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "\x42");
}

TEST(Sercap, EscBeforeAnyByteLeavesAnEmptyFile) {
  Capture c;
  c.start({"out.bin"});
  c.opened();
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(c.s.screen, address(1, com1Base));
  EXPECT_TRUE(fileExists(c.dir.file("out.bin")));
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "");
  EXPECT_TRUE(c.restored());
}

// Every way out that can be caught ends the run in order: the capture is
// written and the console and the line get their settings back.
TEST(Sercap, EveryWayOutWritesTheCaptureAndRestoresBoth) {
  struct Case {
    const char* name;
    std::string keys;  // typed to end the run
    int signal;        // or sent
  } cases[] = {{"Esc", esc, 0},         {"Ctrl-C", "\x03", 0},        {"SIGINT", "", SIGINT},
               {"SIGTERM", "", SIGTERM}, {"SIGHUP", "", SIGHUP},       {"SIGQUIT", "", SIGQUIT},
               {"SIGPIPE", "", SIGPIPE}, {"stop, continue, Esc", esc, SIGTSTP}};
  for (const Case& b : cases) {
    SCOPED_TRACE(b.name);
    Capture c;
    c.distinctLine();
    c.start({"-d", "out.bin"});
    c.opened();
    std::string bytes = pattern(40, 3);
    c.board(bytes, address(1, com1Base) + shown(bytes));
    if (b.signal) kill(c.s.pid, b.signal);
    if (b.signal == SIGTSTP) {
      ASSERT_TRUE(pumpUntil(c.s, [&] { return processState(c.s.pid) == 'T'; }, 5000));
      kill(c.s.pid, SIGCONT);
      ASSERT_TRUE(pumpUntil(c.s, [&] { return !(consoleSettings(c.s).c_lflag & ECHO); }, 5000));
    }
    typeKeys(c.s, b.keys);
    EXPECT_EQ(finish(c.s), 0);
    EXPECT_EQ(readFile(c.dir.file("out.bin")), bytes);
    EXPECT_TRUE(c.bothRestored());
  }
  // A full buffer, from a board that sends as fast as the line takes it.
  Capture c;
  c.distinctLine();
  c.start({"out.bin"});
  c.opened();
  std::string bytes = pattern(60010, 4);
  c.line->send(bytes);
  EXPECT_EQ(finish(c.s), 0);
  EXPECT_TRUE(readFile(c.dir.file("out.bin")) == bytes.substr(0, 60000));
  EXPECT_TRUE(c.bothRestored());
}

// The bytes that have reached the computer when the capture ends are in the
// file, however it ends: here 3000 of them, more than the driver's ring
// holds, wait in the line while the capture is stopped, and the end comes
// with them.
TEST(Sercap, BytesWaitingAtTheEndAreCaptured) {
  struct Case {
    const char* name;
    std::string keys;  // typed to end the run
    int signal;        // or sent
  } cases[] = {{"Esc", esc, 0}, {"Ctrl-C", "\x03", 0}, {"SIGTERM", "", SIGTERM}, {"SIGHUP", "", SIGHUP}};
  for (const Case& b : cases) {
    SCOPED_TRACE(b.name);
    Capture c;
    c.start({"-d", "out.bin"});
    // The test keeps its own hold on the line's slave, to see the bytes
    // have reached it.
    ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return !c.line->got.empty(); }, 5000));
    kill(c.s.pid, SIGSTOP);
    ASSERT_TRUE(pumpUntil(c.s, [&] { return processState(c.s.pid) == 'T'; }, 5000));
    std::string bytes = pattern(3000, 24);
    c.line->send(bytes);
    int there = 0;
    ASSERT_TRUE(pumpUntil(c.s, [&] { return ioctl(c.line->slave, FIONREAD, &there) == 0 && there == 3000; }, 5000));
    c.line->release();
    if (b.signal) kill(c.s.pid, b.signal);
    typeKeys(c.s, b.keys);
    kill(c.s.pid, SIGCONT);
    EXPECT_EQ(finish(c.s), 0);
    EXPECT_TRUE(readFile(c.dir.file("out.bin")) == bytes) << readFile(c.dir.file("out.bin")).size() << " bytes";
  }
}

// A stopped capture gives the terminal back; continued, it takes it again and
// goes on, and what the board sent meanwhile is all there.
TEST(Sercap, StopAndContinueLoseNothing) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  std::string before = pattern(30, 8), during = pattern(50, 9);
  std::string screen = address(1, com1Base);
  int symCnt = 0;
  screen += shown(before, 80, &symCnt);
  c.board(before, screen);
  kill(c.s.pid, SIGTSTP);
  ASSERT_TRUE(pumpUntil(c.s, [&] { return processState(c.s.pid) == 'T'; }, 5000));
  EXPECT_TRUE(c.restored());
  c.line->send(during);
  pumpBoth(c.s, *c.line, 200);
  EXPECT_EQ(processState(c.s.pid), 'T');
  kill(c.s.pid, SIGCONT);
  screen += shown(during, 80, &symCnt);
  ASSERT_TRUE(waitScreen(c.s, screen));
  EXPECT_FALSE(consoleSettings(c.s).c_lflag & ECHO);
  typeKeys(c.s, "k");  // keys go on too
  c.keysArrive(nul + "k");
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), before + during);
  EXPECT_TRUE(c.restored());
}

// What waited on the line before the port was opened is none of the
// capture's: it begins with what the board sends after the opening 0x00.
TEST(Sercap, BytesThatWaitedBeforeTheOpeningAreDropped) {
  Capture c;
  c.line->send("ABCDE");
  c.start({"out.bin"});
  c.opened();
  c.board("xyz");
  pumpBoth(c.s, *c.line, 300);
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "xyz");
}

// The line is the capture's alone: a second sercap on it, or anything else
// that holds its lock, gets the port failure and not half of the bytes.
TEST(Sercap, ALineThatIsTakenIsRefused) {
  std::string refused =
      address(1, com1Base) + "\a" + crlf(cp866("\nНе могу открыть последовательный порт - " + com1Base + "\n"));
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  Spawn second;
  SpawnOptions o;
  o.args = {"-d", "second.bin"};
  spawn(second, suiteBin("sercap_t1"), c.dir.path, o);
  EXPECT_EQ(finish(second), 1);
  EXPECT_EQ(second.screen, refused);
  // Who holds it, from /proc/locks.
  EXPECT_EQ(second.err, "sercap_t1: COM1 is ports/com1, built in: locked: held by sercap_t1, pid " + std::to_string(c.s.pid) + "\n");
  EXPECT_EQ(readFile(c.dir.file("second.bin")), "");
  std::string bytes = pattern(100, 12);
  c.board(bytes, address(1, com1Base) + shown(bytes));
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), bytes);
  c.line->poll(0);
  EXPECT_EQ(c.line->got, nul);  // the second one sent nothing either

  Capture d;
  int holder = open(d.dir.file("ports/com1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  d.start({"-d", "out.bin"});
  EXPECT_EQ(finish(d.s), 1);
  EXPECT_EQ(d.s.screen, refused);
  EXPECT_EQ(d.s.err, "sercap_t1: COM1 is ports/com1, built in: locked: held by sercap_test, pid " + std::to_string(getpid()) + "\n");
  EXPECT_EQ(readFile(d.dir.file("out.bin")), "");
  close(holder);
}

// A capture's file is its own while it runs: a second run into the same
// file is refused before it changes anything, and the first one's capture
// stays whole.
TEST(Sercap, AFileAnotherCaptureWritesIsRefusedUntouched) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  std::string first = pattern(1200, 21), then = pattern(300, 22);
  c.board(first, address(1, com1Base) + shown(first));
  ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return readFile(c.dir.file("out.bin")) == first; }, 5000));
  Line com2(c.dir.file("ports/com2"));
  Spawn second;
  SpawnOptions o;
  o.args = {"out.bin"};
  spawn(second, suiteBin("sercap_t2"), c.dir.path, o);
  EXPECT_EQ(finish(second), 1);
  EXPECT_EQ(second.screen, address(2, "2F8") + crlf(cp866("Ошибка открытия файла out.bin\n")));
  EXPECT_EQ(second.err, "sercap_t2: out.bin: another capture is writing this file (held by sercap_t1, pid " +
                            std::to_string(c.s.pid) + ")\n");
  com2.poll(0);
  EXPECT_EQ(com2.got, "");  // its own port was never opened
  EXPECT_EQ(readFile(c.dir.file("out.bin")), first);
  int symCnt = 0;
  c.board(then, address(1, com1Base) + shown(first, 80, &symCnt) + shown(then, 80, &symCnt));
  EXPECT_EQ(c.end(), 0);
  EXPECT_TRUE(readFile(c.dir.file("out.bin")) == first + then);
}

// A capture file sercap cannot have: refused before its port is opened,
// nothing in it changed, and the reason says whose it is. In a folder with
// the sticky bit another user may have put the name there: a link is not
// followed, another user's file not written. A lock held by a program that
// is not sercap is named as such.
TEST(Sercap, ACaptureFileItMayNotHaveIsRefusedUntouched) {
  struct Case {
    const char* name;
    std::function<void(Capture&)> put;  // out.bin, and what it leads to
    std::string reason;
  } cases[] = {
      {"sticky folder, another user's link to root's file",
       [](Capture& c) {
         chmod(c.dir.path.c_str(), 01777);
         writeFile(c.dir.file("victim"), "root's own");
         ASSERT_EQ(symlink("victim", c.dir.file("out.bin").c_str()), 0);
         ASSERT_EQ(lchown(c.dir.file("out.bin").c_str(), 4001, 4001), 0);
       },
       "sercap_t1: out.bin: a symbolic link in a folder with the sticky bit, where anyone may have put it; not followed\n"},
      {"sticky folder, another user's file",
       [](Capture& c) {
         chmod(c.dir.path.c_str(), 01777);
         writeFile(c.dir.file("out.bin"), "theirs");
         chmod(c.dir.file("out.bin").c_str(), 0666);
         ASSERT_EQ(chown(c.dir.file("out.bin").c_str(), 4001, 4001), 0);
       },
       "sercap_t1: out.bin: another user's file in a folder with the sticky bit; only a file of the runner's own is "
       "written there\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    Capture c;
    k.put(c);
    FolderState before = folderState(c.dir.path);
    c.start({"-d", "out.bin"});
    EXPECT_EQ(finish(c.s), 1);
    EXPECT_EQ(c.s.screen, address(1, com1Base) + crlf(cp866("Ошибка открытия файла out.bin\n")));
    EXPECT_EQ(c.s.err, k.reason);
    EXPECT_EQ(folderState(c.dir.path), before);
    c.line->poll(0);
    EXPECT_EQ(c.line->got, "");  // the port was never opened
  }
  {
    SCOPED_TRACE("locked by another program");
    Capture c;
    writeFile(c.dir.file("out.bin"), "kept");
    int locked = open(c.dir.file("out.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    c.start({"-d", "out.bin"});
    EXPECT_EQ(finish(c.s), 1);
    std::string self = readFile("/proc/self/comm");
    self = self.substr(0, self.find('\n'));
    EXPECT_EQ(c.s.err, "sercap_t1: out.bin: locked by a program that is not sercap (held by " + self + ", pid " +
                           std::to_string(getpid()) + ")\n");
    EXPECT_EQ(readFile(c.dir.file("out.bin")), "kept");
    close(locked);
  }
}

// In a folder with the sticky bit the name is looked at, then opened: a
// link put there in between (here while the open is held up, by strace)
// is not followed either, and what it leads to stays as it was. The folder
// is the link's owner's, so that the system's own rule (fs.protected_symlinks)
// would let it be followed.
TEST(Sercap, ALinkPutInBeforeTheOpenIsNotFollowed) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  struct Case {
    const char* name;
    const char* before;  // out.bin's bytes before the run, the runner's own file; null: none
  } cases[] = {{"no file at the name", nullptr}, {"the runner's own file at the name", "the last capture"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c;
    TempDir elsewhere, logs;
    writeFile(elsewhere.file("victim"), "root's own");
    ASSERT_EQ(chown(c.dir.path.c_str(), ownerUid, ownerUid), 0);
    ASSERT_EQ(chmod(c.dir.path.c_str(), 01777), 0);
    if (k.before) writeFile(c.dir.file("out.bin"), k.before);
    // Only the calls on the file are traced and held up; strace knows it
    // by the name the call gives, whether it is there or not, when that is
    // the whole path.
    const std::string out = c.dir.file("out.bin");
    c.traced = {"-P", out, "-e", "inject=openat:delay_enter=2000000"};
    c.traceLog = logs.file("trace");
    c.start({out});
    auto trace = [&] { return fileExists(logs.file("trace")) ? readFile(logs.file("trace")) : ""; };
    ASSERT_TRUE(pumpUntil(c.s, [&] { return trace().find("openat(AT_FDCWD, \"" + out + "\"") != std::string::npos; }, 5000))
        << trace();
    // The name has been looked at; its open waits.
    unlink(c.dir.file("out.bin").c_str());
    ASSERT_EQ(symlink(elsewhere.file("victim").c_str(), c.dir.file("out.bin").c_str()), 0);
    ASSERT_EQ(lchown(c.dir.file("out.bin").c_str(), ownerUid, ownerUid), 0);
    EXPECT_EQ(finish(c.s, 5000), 1);
    EXPECT_EQ(c.s.screen, address(1, com1Base) + crlf(cp866("Ошибка открытия файла " + out + "\n")));
    EXPECT_EQ(c.s.err, "sercap_t1: " + out +
                           ": a symbolic link in a folder with the sticky bit, where anyone may have put it; not "
                           "followed\n");
    EXPECT_EQ(readFile(elsewhere.file("victim")), "root's own");
    c.line->poll(0);
    EXPECT_EQ(c.line->got, "");  // the port was never opened
  }
}

// A FIFO as the capture file: while no program reads it, sercap says why it
// waits, before its port is opened; once one does, the capture goes there.
TEST(Sercap, AFifoWithNoReaderIsSaidBeforeTheCapture) {
  Capture c;
  ASSERT_EQ(mkfifo(c.dir.file("out.bin").c_str(), 0644), 0);
  c.start({"-d", "out.bin"});
  EXPECT_TRUE(pumpUntil(c.s, [&] { return !c.s.err.empty(); }, 5000));
  EXPECT_EQ(c.s.err, "sercap_t1: out.bin: a FIFO that no program reads yet; waiting for its reader\n");
  c.line->poll(0);
  EXPECT_EQ(c.line->got, "");  // the port not yet opened
  int reader = open(c.dir.file("out.bin").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  c.opened();
  c.board("xy", address(1, com1Base) + "78 79 ");
  EXPECT_EQ(c.end(), 0);
  char got[8];
  EXPECT_EQ(read(reader, got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "xy");
  close(reader);
}

// The names in `dir` that are `base` and six letters or digits after it
// (NAME.XXXXXX).
std::vector<std::string> uniqueNames(const std::string& dir, const std::string& base) {
  std::vector<std::string> names;
  for (const FolderEntry& e : folderState(dir))
    if (e.path.size() == base.size() + 6 && e.path.compare(0, base.size(), base) == 0 &&
        std::all_of(e.path.begin() + static_cast<long>(base.size()), e.path.end(), [](char ch) { return isalnum(static_cast<unsigned char>(ch)); }))
      names.push_back(e.path);
  return names;
}

const std::string deletedLine =
    "sercap_t1: out.bin: deleted while the capture goes on; the whole capture is written to this name again at its "
    "end\n";

// A capture into out.bin ("abc", then "def") whose file is deleted once
// "abc" is in it, `meanwhile` then run; waits for the run's end.
void captureDeleted(Capture& c, const std::function<void(Capture&)>& meanwhile, SpawnOptions o = {}) {
  c.start({"out.bin"}, o);
  c.opened();
  c.board("abc");
  ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return readFile(c.dir.file("out.bin")) == "abc"; }, 5000));
  ASSERT_EQ(unlink(c.dir.file("out.bin").c_str()), 0);
  EXPECT_TRUE(pumpUntil(c.s, [&] { return c.s.err == deletedLine; }, 3000)) << c.s.err;
  meanwhile(c);
  c.board("def");
  pumpBoth(c.s, *c.line, 300);
  c.end();
}

// The capture file deleted while the capture goes on: said at once, and at
// the end the whole capture is never lost. It goes to a new file at its
// name; where something else has taken the name by then (a file, a link),
// to the first of NAME.1 .. NAME.9 that nothing has, else to a name made for
// it (NAME.XXXXXX); what took a name is never written, and a capture not
// under its own name ends with status 1. A write that fails (here a size
// limit) deletes what it made, and says how many bytes are lost.
TEST(Sercap, ACaptureFileDeletedMeanwhileIsNeverLost) {
  const std::string writeError = crlf(cp866("Ошибка записи файла out.bin\n"));
  auto writtenAnew = [](const std::string& to, const std::string& tail = "") {
    return "sercap_t1: out.bin: the capture, deleted while it went on, is written anew to " + to + " (6 bytes)" +
           tail + "\n";
  };
  const std::string taken = ": its name is another file's now";
  struct Case {
    const char* name;
    std::function<void(Capture&)> before, meanwhile;  // before the run; once the file is deleted
    long fileSizeLimit;
    int status;
    std::string err;                             // after the line that says the file was deleted
    std::map<std::string, std::string> after;    // every file of the folder but ports/ then ("?" for NAME.XXXXXX)
  } cases[] = {
      {"nothing at its name", nullptr, nullptr, -1, 0, writtenAnew("out.bin"), {{"out.bin", "abcdef"}}},
      {"another file at its name", nullptr, [](Capture& c) { writeFile(c.dir.file("out.bin"), "theirs"); }, -1, 1,
       writtenAnew("out.bin.1", taken), {{"out.bin", "theirs"}, {"out.bin.1", "abcdef"}}},
      {"a link at its name", [](Capture& c) { writeFile(c.dir.file("victim"), "kept"); },
       [](Capture& c) { ASSERT_EQ(symlink("victim", c.dir.file("out.bin").c_str()), 0); }, -1, 1,
       writtenAnew("out.bin.1", taken), {{"out.bin", "victim"}, {"out.bin.1", "abcdef"}, {"victim", "kept"}}},
      {"its name and .1 to .9 taken",
       [](Capture& c) {
         for (int i = 1; i <= 9; i++) writeFile(c.dir.file("out.bin." + std::to_string(i)), "old " + std::to_string(i));
       },
       [](Capture& c) { writeFile(c.dir.file("out.bin"), "theirs"); }, -1, 1,
       writtenAnew("?", taken + ", and so are those with .1 to .9 after it"),
       {{"out.bin", "theirs"}, {"out.bin.1", "old 1"}, {"out.bin.2", "old 2"}, {"out.bin.3", "old 3"},
        {"out.bin.4", "old 4"}, {"out.bin.5", "old 5"}, {"out.bin.6", "old 6"}, {"out.bin.7", "old 7"},
        {"out.bin.8", "old 8"}, {"out.bin.9", "old 9"}, {"?", "abcdef"}}},
      {"a size limit as it is written anew", nullptr, nullptr, 4, 1,
       "sercap_t1: out.bin: File too large (the capture, deleted while it went on, could not be written anew: its 6 "
       "bytes are lost, the part written deleted)\n",
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c;
    if (k.before) k.before(c);
    SpawnOptions o;
    o.fileSizeLimit = k.fileSizeLimit;
    captureDeleted(c, k.meanwhile ? k.meanwhile : [](Capture&) {}, o);
    EXPECT_EQ(c.s.status, k.status);
    EXPECT_EQ(c.s.screen, address(1, com1Base) + (k.status ? writeError : ""));
    std::vector<std::string> made = uniqueNames(c.dir.path, "out.bin.");
    std::string unique = made.size() == 1 ? made[0] : "?";
    std::string err = k.err;
    if (size_t q = err.find(" ? "); q != std::string::npos) err.replace(q + 1, 1, unique);
    EXPECT_EQ(c.s.err, deletedLine + err);
    std::map<std::string, std::string> after;
    for (const FolderEntry& e : folderState(c.dir.path))
      if (e.path.compare(0, 5, "ports") != 0) after[e.path == unique ? "?" : e.path] = e.bytes;
    EXPECT_EQ(after, k.after);
  }
}

// A disk of `kib` KiB of its own at `path` (a folder that is there): a
// tmpfs mounted in a mount namespace this test process makes for itself,
// so that neither the machine nor the guard's namespace ever sees it. ""
// once mounted, else why it cannot be had here (it needs root).
std::string smallDisk(const std::string& path, int kib) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of the test's own: ") + strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("the test's mounts cannot be made private: ") + strerror(errno);
  std::string size = "size=" + std::to_string(kib) + "k";
  if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
    return std::string("no tmpfs can be mounted: ") + strerror(errno);
  return "";
}

// A deleted capture file's blocks go back to the disk before the capture
// is written anew: on a disk of 100 KiB, a 60000-byte capture fits once,
// not twice, and is kept whole.
TEST(Sercap, ADeletedCaptureThatFitsOnceItsFileIsGoneIsKept) {
  Capture c;
  const std::string disk = c.dir.file("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (std::string why = smallDisk(disk, 100); !why.empty()) GTEST_SKIP() << why;
  std::string bytes = pattern(60010, 43);
  c.start({"disk/out.bin"});
  c.opened();
  c.board(bytes.substr(0, 30000));
  EXPECT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return readFile(disk + "/out.bin").size() == 30000; }, 5000));
  ASSERT_EQ(unlink((disk + "/out.bin").c_str()), 0);
  const std::string deleted = "sercap_t1: disk/out.bin: deleted while the capture goes on; the whole capture is "
                              "written to this name again at its end\n";
  EXPECT_TRUE(pumpUntil(c.s, [&] { return c.s.err == deleted; }, 3000)) << c.s.err;
  // The rest fills the capture, which ends by itself.
  c.line->send(bytes.substr(30000));
  EXPECT_EQ(finish(c.s), 0) << c.s.err;
  EXPECT_EQ(c.s.err, deleted + "sercap_t1: disk/out.bin: the capture, deleted while it went on, is written anew to "
                               "disk/out.bin (60000 bytes)\n");
  EXPECT_TRUE(readFile(disk + "/out.bin") == bytes.substr(0, 60000));
  EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
}

// A sync that fails is a capture that may not outlive a power cut: status 1
// and the reason, whether it is the capture's own sync as it goes on
// (fdatasync), or the sync of a file written anew after it was deleted
// (fsync) or of the folder that holds it. A capture written anew stays.
TEST(Sercap, ASyncThatFailsIsAFailedCapture) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::string writeError = crlf(cp866("Ошибка записи файла out.bin\n"));
  {
    SCOPED_TRACE("the capture's own sync");
    Capture c;
    c.traced = {"-e", "inject=fdatasync:error=EIO:when=1"};
    c.start({"out.bin"});
    c.opened();
    c.board("abc");
    ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return readFile(c.dir.file("out.bin")) == "abc"; }, 5000));
    c.board("def");
    pumpBoth(c.s, *c.line, 300);
    EXPECT_EQ(c.end(), 1);
    EXPECT_EQ(c.s.screen, address(1, com1Base) + writeError);
    EXPECT_EQ(c.s.err, "sercap_t1: out.bin: Input/output error\n");
  }
  for (const char* when : {"1", "2"}) {
    SCOPED_TRACE(std::string("fsync #") + when + " of a capture written anew");
    Capture c;
    c.traced = {"-e", std::string("inject=fsync:error=EIO:when=") + when};
    captureDeleted(c, [](Capture&) {});
    EXPECT_EQ(c.s.status, 1);
    EXPECT_EQ(c.s.screen, address(1, com1Base) + writeError);
    EXPECT_EQ(c.s.err, deletedLine +
                           "sercap_t1: out.bin: Input/output error (the capture, deleted while it went on, is written "
                           "anew here (6 bytes) but may not outlive a power cut)\n");
    EXPECT_EQ(readFile(c.dir.file("out.bin")), "abcdef");
  }
}

// A run whose port fails keeps the file's last capture, and so does a run
// killed at any of its system calls: the old content goes only once the
// port is the capture's.
TEST(Sercap, APortThatFailsKeepsTheLastCapture) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  std::string slave = ptsname(pty);
  std::string old = pattern(500, 23);
  auto setup = [&](const TempDir& d) {
    mkdir(d.file("ports").c_str(), 0755);
    if (symlink(slave.c_str(), d.file("ports/com1").c_str()) != 0) throw std::runtime_error("no link");
    writeFile(d.file("out.bin"), old);
  };
  RunOptions o;
  o.args = {"out.bin"};
  TempDir d;
  setup(d);
  RunResult r = runProgram(suiteBin("sercap_t2"), d.path, o);
  EXPECT_EQ(r.out, address(2, "0") + crlf(cp866("\nНе могу открыть последовательный порт - 0\n")));
  EXPECT_TRUE(readFile(d.file("out.bin")) == old);
  KillTable t = killTable(suiteBin("sercap_t2"), setup, o);
  EXPECT_GT(t.calls, 0);
  EXPECT_EQ(t.killed, t.calls);
  for (const std::string& f : t.failures) ADD_FAILURE() << f;
  close(pty);
}

// Counts the opens of some devices, by inotify: an open of a real serial
// port raises DTR, which resets many boards, so only the port in use may be
// opened, and only once the capture begins.
struct Opens {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::map<int, std::string> names;
  std::map<std::string, int> count;
  void watch(const std::string& path, const std::string& name) {
    names[inotify_add_watch(fd, path.c_str(), IN_OPEN)] = name;
    count[name] = 0;
  }
  void take() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        count[names[reinterpret_cast<inotify_event*>(p)->wd]]++;
  }
  ~Opens() { close(fd); }
};

TEST(Sercap, OnlyThePortInUseIsOpenedAndOnlyToCapture) {
  {
    Capture c;
    Line com2(c.dir.file("ports/com2")), com3(c.dir.file("ports/com3"));
    Opens opens;
    for (const char* n : {"com1", "com2", "com3"}) opens.watch(c.dir.file(std::string("ports/") + n), n);
    c.start({"-d", "out.bin"});
    c.opened();
    c.board("\x42", address(1, com1Base) + "42 ");
    EXPECT_EQ(c.end(), 0);
    opens.take();
    EXPECT_EQ(opens.count["com1"], 1);
    EXPECT_EQ(opens.count["com2"], 0);
    EXPECT_EQ(opens.count["com3"], 0);
  }
  {
    // Failures before the capture leave the port alone.
    Capture c;
    Opens opens;
    opens.watch(c.dir.file("ports/com1"), "com1");
    c.start({"-d", "nodir/out.bin"});
    EXPECT_EQ(finish(c.s), 1);
    opens.take();
    EXPECT_EQ(opens.count["com1"], 0);
  }
}

// A device that is there but cannot be opened (here a pseudo-terminal not
// yet unlocked; as a rule one the user has no permission for) is a port
// that fails, not a machine without ports.
TEST(Sercap, PortThatCannotBeOpenedIsAPortFailure) {
  Capture c(false);
  int locked = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(grantpt(locked), 0);
  ASSERT_EQ(symlink(ptsname(locked), c.dir.file("ports/com1").c_str()), 0);
  c.start({"out.bin", "-d"});
  EXPECT_EQ(finish(c.s), 1);
  EXPECT_EQ(c.s.screen, address(1, com1Base) + "\a" +
                            crlf(cp866("\nНе могу открыть последовательный порт - " + com1Base + "\n")));
  EXPECT_EQ(c.s.err, "sercap_t1: COM1 is ports/com1, built in: Input/output error\n");
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "");
  close(locked);
}

// A port the user may not open, or that another program has taken for
// itself alone (TIOCEXCL), gets the port failure and, on standard error,
// the system's reason and what to do. Root passes both checks, so a root
// test runs sercap as nobody.
TEST(Sercap, PortTheUserMayNotTakeSaysWhy) {
  std::vector<std::string> asUser;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run sercap as another user";
    asUser = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // The device's group, as serial devices have it (gid 20 is dialout on Debian).
  const gid_t serialGid = 20;
  const group* g = getgrgid(serialGid);
  std::string group = g ? g->gr_name : "dialout";
  struct Case {
    const char* name;
    bool exclusive;  // the test takes the line for itself alone; else it may not be opened
    std::string why;
    gid_t gid = serialGid;  // the device's group and bits, when it may not be opened
    mode_t mode = 0660;
  } cases[] = {
      {"may not open", false, "sercap_t1: COM1 is ports/com1, built in: Permission denied (a serial device is for its group, here " +
                                  group + ": sudo adduser $USER " + group + ", then log in again)\n"},
      {"taken for itself alone", true, "sercap_t1: COM1 is ports/com1, built in: Device or resource busy ("},
      // A group that could not help is not named.
      {"the owner's alone", false,
       "sercap_t1: COM1 is ports/com1, built in: Permission denied (only its owner, root, may open it: its group may "
       "not read and write it)\n",
       0, 0600},
      {"its group may only write", false,
       "sercap_t1: COM1 is ports/com1, built in: Permission denied (only its owner, root, may open it: its group may "
       "not read and write it)\n",
       5, 0620},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c;
    chmod(c.dir.path.c_str(), 0777);
    chmod(c.dir.file("ports").c_str(), 0777);
    char slave[256] = "";
    ASSERT_GT(readlink(c.dir.file("ports/com1").c_str(), slave, sizeof slave - 1), 0);
    int holder = -1;
    if (k.exclusive) {
      ASSERT_EQ(chmod(slave, 0666), 0);
      holder = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    } else {
      ASSERT_EQ(chown(slave, geteuid(), k.gid), 0);
      ASSERT_EQ(chmod(slave, k.mode), 0);
    }
    RunOptions o;
    std::string program = suiteBin("sercap_t1");
    if (!asUser.empty()) {
      o.args = asUser;
      o.args.push_back(reachableProgram(program));
      program = "/usr/bin/setpriv";
    }
    o.args.insert(o.args.end(), {"-d", "out.bin"});
    RunResult r = runProgram(program, c.dir.path, o);
    EXPECT_EQ(r.out, address(1, com1Base) +  // the beep goes to a terminal, and there is none
                         crlf(cp866("\nНе могу открыть последовательный порт - " + com1Base + "\n")));
    EXPECT_EQ(r.err.substr(0, k.why.size()), k.why) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    if (holder >= 0) close(holder);
  }
}

// A terminal is never taken for the line, by whatever name the build or a
// table gives it: /dev/tty, a pseudo-terminal master (ptmx), the run's own
// terminal (its console, a terminal on its standard input alone, or its
// controlling terminal alone). Each is refused before it is opened: the
// port failure and its reason, and no byte sent anywhere.
TEST(Sercap, ATerminalIsNeverTakenForTheLine) {
  const std::string sercap = suiteBin("sercap_t1");
  const std::string failure = crlf(cp866("\nНе могу открыть последовательный порт - " + com1Base + "\n"));
  const std::string built = "sercap_t1: COM1 is ports/com1, built in: ";
  const std::string devTty = "/dev/tty, the terminal of whoever opens it, is no serial line; not opened\n";
  const std::string master = "a pseudo-terminal master (ptmx), which makes a terminal, is no serial line; not opened\n";
  const std::string controlling = "the terminal this run is controlled from is no serial line; not opened\n";
  struct Case {
    const char* name;
    std::string link;    // where the build's ports/com1 leads, or
    std::string table;   // the device the user's table gives COM1
    std::string script;  // sh -c SCRIPT starts sercap_t1 ($0) in place of the test
    std::string why;     // after "sercap_t1: COM1 is ..., ...: "
  } cases[] = {
      {"the build's COM1 is /dev/tty", "/dev/tty", "", "", devTty},
      {"the table's COM1 is /dev/tty", "", "/dev/tty", "", devTty},
      {"the build's COM1 is /dev/ptmx", "/dev/ptmx", "", "", master},
      {"the table's COM1 is /dev/pts/ptmx", "", "/dev/pts/ptmx", "", master},
      {"the table's COM1 is its own console", "", "/dev/stdin", "", controlling},
      // The test's line, as the run's standard input too.
      {"its standard input alone", "", "", "exec \"$0\" out.bin <ports/com1",
       "the terminal of this run's standard input is no serial line; not opened\n"},
      // Its console's name (the shell's standard input), linked as the
      // build's COM1.
      {"its controlling terminal alone", "", "",
       "rm ports/com1 && ln -s \"$(tty)\" ports/com1 && exec \"$0\" out.bin </dev/null", controlling},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.table == "/dev/pts/ptmx" && access("/dev/pts/ptmx", F_OK) != 0) continue;
    Capture c;
    std::string label = built;
    SpawnOptions o;
    if (!k.link.empty()) {
      c.line.reset();
      ASSERT_EQ(symlink(k.link.c_str(), c.dir.file("ports/com1").c_str()), 0);
    }
    if (!k.table.empty()) {
      ASSERT_EQ(system(("mkdir -p " + c.dir.file("config/exchtools")).c_str()), 0);
      writeFile(c.dir.file("config/exchtools/ports"), "COM1 = " + k.table + "\n");
      o.env = {"XDG_CONFIG_HOME=" + c.dir.file("config")};
      label = "sercap_t1: COM1 is " + k.table + ", from " + c.dir.file("config/exchtools/ports") + ":1: ";
    }
    if (k.script.empty()) {
      c.start({"-d", "out.bin"}, o);
    } else {
      // Its output goes to pipes; its input is the script's.
      o.consoleIn = k.script.find("<ports") == std::string::npos;
      o.consoleOut = false;
      o.args = {"-c", k.script, sercap};
      spawn(c.s, "/bin/sh", c.dir.path, o);
    }
    EXPECT_EQ(finish(c.s), 1);
    if (k.script.empty()) {
      EXPECT_EQ(c.s.screen, address(1, com1Base) + "\a" + failure);
    } else {
      EXPECT_EQ(c.s.screen, "\a");  // the beep, on the controlling terminal
      EXPECT_EQ(c.s.out, address(1, com1Base) + failure);
    }
    EXPECT_EQ(c.s.err, label + k.why);
    EXPECT_EQ(readFile(c.dir.file("out.bin")), "");
    if (c.line) {
      c.line->poll(0);
      EXPECT_EQ(c.line->got, "");
    }
  }
}

// The system's console (5:1, where the kernel writes: here often the live
// ttyS0, /sys/class/tty/console/active) and the virtual consoles (4:0 ..
// 4:63) are refused by their numbers, by whatever name or link the table or
// the build gives them, before any open: the reason, and no open of the
// node in the trace. The nodes are the test's own, where no open could
// reach the device had one come (devnodes.h); the guard masks the real
// names besides.
TEST(Sercap, TheConsolesAreNeverTakenForTheLine) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  NodevDir nodes;
  if (nodes.path.empty()) GTEST_SKIP() << nodes.why;
  const std::string console = "/dev/console, the system's console (on some machines a serial port the kernel "
                              "writes to), is no serial line; not opened\n";
  const std::string virtualConsole = "a virtual console (/dev/tty0 .. /dev/tty63, the machine's screen and keyboard) "
                                     "is no serial line; not opened\n";
  struct Case {
    const char* name;
    unsigned major, minor;
    bool linked;   // COM1 is a link to the node (the build's ports/com1), else the table names the node
    std::string why;
  } cases[] = {
      {"the console, named in the table", 5, 1, false, console},
      {"the console, the build's link", 5, 1, true, console},
      {"tty0, the current virtual console", 4, 0, false, virtualConsole},
      {"tty63, the last one", 4, 63, true, virtualConsole},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string node = nodes.node("c" + std::to_string(n++), k.major, k.minor);
    ASSERT_NE(node, "");
    Capture c(false);
    c.traced = {"-e", "trace=open,openat,openat2"};
    c.traceLog = c.dir.file("trace");
    SpawnOptions o;
    std::string label = "sercap_t1: COM1 is ports/com1, built in: ";
    if (k.linked) {
      ASSERT_EQ(symlink(node.c_str(), c.dir.file("ports/com1").c_str()), 0);
    } else {
      ASSERT_EQ(system(("mkdir -p " + c.dir.file("config/exchtools")).c_str()), 0);
      writeFile(c.dir.file("config/exchtools/ports"), "COM1 = " + node + "\n");
      o.env = {"XDG_CONFIG_HOME=" + c.dir.file("config")};
      label = "sercap_t1: COM1 is " + node + ", from " + c.dir.file("config/exchtools/ports") + ":1: ";
    }
    c.start({"-d", "out.bin"}, o);
    EXPECT_EQ(finish(c.s), 1);
    EXPECT_EQ(c.s.screen, address(1, com1Base) + "\a" + crlf(cp866("\nНе могу открыть последовательный порт - " + com1Base + "\n")));
    EXPECT_EQ(c.s.err, label + k.why);
    std::string trace = readFile(c.traceLog);
    EXPECT_NE(trace.find("open"), std::string::npos) << "the trace shows no open at all";
    EXPECT_EQ(trace.find(node), std::string::npos) << trace;
    EXPECT_EQ(trace.find("ports/com1\""), std::string::npos) << trace;
  }
}

// Every step of taking the line is checked: settings the device refuses
// (tcsetattr failing, as strace makes it, at the first TCSETS the trace
// shows on the line) or does not keep (the call skipped: what is read back
// is not what was asked) are a port failure, not a capture on a line left
// cooked; and so are the 1200 bit/s the driver then asks (the TCSETS with
// B1200), not a capture at the speed the line had. The device keeps the
// settings it had and hears nothing.
TEST(Sercap, ALineThatCannotBeMadeRawIsAPortFailure) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  auto slaveOf = [](const Capture& c) {
    char target[256] = "";
    ssize_t n = readlink(c.dir.file("ports/com1").c_str(), target, sizeof target - 1);
    return std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  };
  RunOptions o;
  o.args = {"out.bin"};
  o.input = esc;
  // Which of the line's ioctls is the first that sets its settings, and
  // the first that sets 1200 bit/s.
  int setting = 0, rate = 0;
  {
    Capture c;
    TempDir logDir;
    StraceRun s = straceArgs(suiteBin("sercap_t1"), o, {"-P", slaveOf(c), "-e", "trace=ioctl"}, logDir.file("trace"));
    ASSERT_EQ(runProgram(s.program, c.dir.path, s.opt).status, 0);
    std::string trace = readFile(logDir.file("trace"));
    int n = 0;
    for (size_t from = 0; from < trace.size() && !rate; from = trace.find('\n', from) + 1) {
      std::string line = trace.substr(from, trace.find('\n', from) - from);
      if (line.find("ioctl(") == std::string::npos) continue;
      n++;
      if (line.find("TCSETS") != std::string::npos && !setting) setting = n;
      else if (line.find("TCSETS") != std::string::npos && line.find("B1200") != std::string::npos) rate = n;
      if (trace.find('\n', from) == std::string::npos) break;
    }
    ASSERT_GT(setting, 0) << trace;
    ASSERT_GT(rate, 0) << trace;
  }
  struct Case {
    const char* name;
    std::string inject;
    int when;
    std::string why;  // after "sercap_t1: COM1 is ports/com1, built in: "
  } cases[] = {
      {"refused", "error=EIO", setting,
       "Input/output error (it cannot be made a raw line (tcsetattr); given back as it was)\n"},
      {"not kept", "retval=0", setting,
       "it did not keep the raw settings it was given: its input flags (c_iflag) read back otherwise; given back as "
       "it was\n"},
      {"1200 bit/s refused", "error=EIO", rate,
       "Input/output error (it cannot be set to 1200 bit/s 8N1 (tcsetattr); given back as it was)\n"},
      {"1200 bit/s not kept", "retval=0", rate,
       "it did not keep 1200 bit/s 8N1: its format, speed or control flags (c_cflag) read back otherwise; given back "
       "as it was\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c;
    c.distinctLine();
    StraceRun s = straceArgs(suiteBin("sercap_t1"), o,
                             {"-P", slaveOf(c), "-e", "trace=ioctl", "-e",
                              "inject=ioctl:" + k.inject + ":when=" + std::to_string(k.when)});
    RunResult r = runProgram(s.program, c.dir.path, s.opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, address(1, com1Base) + crlf(cp866("\nНе могу открыть последовательный порт - " + com1Base + "\n")));
    EXPECT_EQ(r.err, "sercap_t1: COM1 is ports/com1, built in: " + k.why);
    EXPECT_EQ(readFile(c.dir.file("out.bin")), "");
    c.line->poll(0);
    EXPECT_EQ(c.line->got, "");
    termios now;
    ASSERT_EQ(tcgetattr(c.line->master, &now), 0);
    EXPECT_TRUE(sameSettings(now, c.lineSettings));
  }
}

// The file follows the capture while it goes on, so a kill keeps what came.
TEST(Sercap, CaptureReachesTheFileWhileItGoesOn) {
  Capture c;
  c.start({"out.bin"});
  c.opened();
  std::string first = pattern(200, 13), second = pattern(150, 14);
  c.board(first);
  EXPECT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return readFile(c.dir.file("out.bin")) == first; }, 3000));
  c.board(second);
  EXPECT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return readFile(c.dir.file("out.bin")) == first + second; }, 3000));
  kill(c.s.pid, SIGKILL);
  EXPECT_EQ(finish(c.s), 128 + SIGKILL);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), first + second);
}

// Started without standard output (sercap1 -d cap.bin >&-): the capture
// file must not become descriptor 1, or the address line and the screen
// text would land in it among the bytes of the board.
TEST(Sercap, ClosedStandardOutputIsNotTheCaptureFile) {
  Capture c;
  SpawnOptions o;
  o.outputClosed = true;
  c.start({"-d", "out.bin"}, o);
  c.opened();
  std::string bytes = pattern(300, 15);
  c.board(bytes);
  EXPECT_TRUE(
      pumpBothUntil(c.s, *c.line, [&] { return readFile(c.dir.file("out.bin")).size() >= bytes.size(); }, 5000));
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), bytes);
  EXPECT_EQ(c.s.screen, "");
}

// And it is on the disk, not only in the page cache: a power cut keeps it.
TEST(Sercap, CaptureIsSyncedWhileItGoesOn) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Capture c;
  SpawnOptions o;
  // LeakSanitizer cannot look for leaks in a traced program: in the ASan
  // build it would fail the run at its end.
  o.args = {"-f", "-qq", "-e", "trace=fsync,fdatasync", "-o", c.dir.file("syncs"),
            "-E", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", suiteBin("sercap_t1"), "out.bin"};
  spawn(c.s, "/usr/bin/strace", c.dir.path, o);
  c.opened();
  std::string bytes = pattern(100, 19);
  c.board(bytes);
  EXPECT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return readFile(c.dir.file("out.bin")) == bytes; }, 3000));
  EXPECT_TRUE(pumpBothUntil(
      c.s, *c.line, [&] { return readFile(c.dir.file("syncs")).find("fdatasync(") != std::string::npos; }, 3000));
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), bytes);
}

// A board that takes no key: each key waits for the transmitter and beeps,
// and the keys come faster than that. Meanwhile every byte the board sends
// reaches the capture, and the file on the disk follows it.
TEST(Sercap, KeysTheBoardDoesNotTakeHoldUpNeitherTheCaptureNorTheFile) {
  Capture c;
  c.start({"out.bin"});
  ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return !c.line->got.empty(); }, 5000));
  c.line->stopTaking();
  c.line->release();
  std::string bytes = pattern(240, 25);
  size_t sent = 0;
  const int keysTyped = 60;  // a key each 100 ms, for 6 s
  int keys = 0;
  auto more = [&] {
    if (keys < keysTyped) typeKeys(c.s, "k"), keys++;
    if (sent < bytes.size()) c.line->send(bytes.substr(sent, 12)), sent += 12;
    pumpBoth(c.s, *c.line, 100);
  };
  // All of it is sent within 2 s; the file must hold it while keys still come.
  EXPECT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return more(), readFile(c.dir.file("out.bin")) == bytes; }, 8000));
  EXPECT_LT(keys, keysTyped) << readFile(c.dir.file("out.bin")).size() << " bytes in the file";
  while (keys < keysTyped) more();
  EXPECT_EQ(c.end(), 0);
  EXPECT_TRUE(readFile(c.dir.file("out.bin")) == bytes);
  EXPECT_EQ(c.line->got, nul);
}

// A file-size limit is a failed write: reported at the end, and what
// reached the file stays.
TEST(Sercap, FileSizeLimitIsAFailedWriteThatKeepsWhatCame) {
  Capture c;
  SpawnOptions o;
  o.fileSizeLimit = 50;
  c.start({"out.bin"}, o);
  c.opened();
  std::string bytes = pattern(120, 15);
  c.board(bytes);
  pumpBoth(c.s, *c.line, 1500);
  EXPECT_EQ(c.end(), 1);
  EXPECT_EQ(c.s.screen, address(1, com1Base) + crlf(cp866("Ошибка записи файла out.bin\n")));
  EXPECT_EQ(c.s.err, "sercap_t1: out.bin: File too large\n");
  EXPECT_EQ(readFile(c.dir.file("out.bin")), bytes.substr(0, 50));
}

TEST(Sercap, ScreenReaderThatGoesAwayEndsTheCaptureInOrder) {
  Capture c;
  SpawnOptions o;
  o.consoleOut = false;
  c.start({"-d", "out.bin"}, o);
  c.opened();
  c.line->send("\x11\x22");
  ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return c.s.out.size() >= address(1, com1Base).size() + 6; }, 5000));
  close(c.s.outFd);  // as "sercap1 -d | head" once head has had enough
  c.s.outFd = -1;
  c.line->send("\x33");
  EXPECT_EQ(finish(c.s), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "\x11\x22\x33");
  EXPECT_TRUE(c.restored());
}

// A screen that stops taking output (a pipe whose reader stopped reading, a
// terminal nobody reads) holds up neither the line nor the file: the
// capture goes on, a break ends it at once, and at Esc what waits is all
// written once the screen takes it again.
TEST(Sercap, AScreenThatStopsTakingHoldsUpNothing) {
  struct Case {
    const char* name;
    bool toTerminal;
    int signal;  // ends the run while output waits; 0: Esc, then the screen is read again
  } cases[] = {{"a pipe, SIGTERM", false, SIGTERM}, {"a pipe, SIGHUP", false, SIGHUP},
               {"a terminal, SIGINT", true, SIGINT}, {"a pipe, Esc", false, 0}, {"a terminal, Esc", true, 0}};
  for (const Case& w : cases) {
    SCOPED_TRACE(w.name);
    Capture c;
    SpawnOptions o;
    o.consoleOut = w.toTerminal;
    c.start({"-d", "out.bin"}, o);
    c.opened();
    // From here on nothing reads the screen.
    int& screen = w.toTerminal ? c.s.master : c.s.outFd;
    int held = screen;
    screen = -1;
    std::string bytes = pattern(30000, 26);  // some 90 KB on the screen
    size_t sent = 0;
    auto sendAndSaved = [&] {
      ssize_t put = sent < bytes.size() ? write(c.line->master, bytes.data() + sent, bytes.size() - sent) : 0;
      if (put > 0) sent += static_cast<size_t>(put);
      return readFile(c.dir.file("out.bin")) == bytes;
    };
    EXPECT_TRUE(pumpBothUntil(c.s, *c.line, sendAndSaved, 10000))
        << sent << " bytes sent, " << readFile(c.dir.file("out.bin")).size() << " in the file";
    if (w.signal) {
      kill(c.s.pid, w.signal);
      EXPECT_EQ(finish(c.s, 5000), 0);
    } else {
      if (w.toTerminal) {
        ssize_t put = write(held, esc.data(), 1);
        EXPECT_EQ(put, 1);
      } else {
        typeKeys(c.s, esc);
      }
      pump(c.s, 300);
      EXPECT_EQ(c.s.status, -1) << "ended before the screen had it all";
      screen = held;
      EXPECT_EQ(finish(c.s), 0);
      std::string& got = c.shownText(w.toTerminal);
      // On a terminal the last row, cut short, is ended for the prompt.
      std::string want = address(1, com1Base) + shown(bytes, w.toTerminal ? 80 : 0) + (w.toTerminal ? "\r\n" : "");
      EXPECT_TRUE(got == want) << got.size() << " bytes shown";
    }
    if (screen < 0) screen = held;
    EXPECT_TRUE(readFile(c.dir.file("out.bin")) == bytes);
  }
}

// Whether process `pid` has the file at `path` open.
bool holdsOpen(pid_t pid, const std::string& path) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[256];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
  }
  closedir(d);
  return found;
}

// Where standard output or error stop taking, and no descriptor of the
// program's own can be had that does not wait (a socket; a terminal the
// runner may not open again by its name, as after su; standard error the
// same stalled terminal as the screen): the capture goes on through a
// hang-up and the line that comes back, its reason lines wait as the
// screen does, and SIGTERM ends the run at once.
TEST(Sercap, OutputsThatStopTakingHoldUpNeitherTheCaptureNorItsReasonLines) {
  struct Case {
    const char* name;
    bool outSocket, outPipe, errOnScreen, asAnotherUser;
  } cases[] = {{"standard error the screen's terminal", false, false, true, false},
               {"standard output a socket", true, false, false, false},
               {"a terminal the runner may not open again", false, false, true, true},
               {"standard output a pipe the runner may not open again", false, true, false, true}};
  for (const Case& w : cases) {
    SCOPED_TRACE(w.name);
    if (w.asAnotherUser && geteuid() != 0) GTEST_SKIP() << "only root can run sercap as another user";
    Capture c;
    SpawnOptions o;
    o.consoleOut = !w.outSocket && !w.outPipe;
    o.outputSocket = w.outSocket;
    o.consoleErr = w.errOnScreen;
    auto openToRunner = [&] {
      char slave[256] = "";
      ssize_t n = readlink(c.dir.file("ports/com1").c_str(), slave, sizeof slave - 1);
      ASSERT_GT(n, 0);
      ASSERT_EQ(chmod(slave, 0666), 0);
    };
    if (w.asAnotherUser) {
      o.uid = 4000;
      chmod(c.dir.path.c_str(), 0777);
      chmod(c.dir.file("ports").c_str(), 0777);
      openToRunner();
    }
    c.start({"-d", "out.bin"}, o);
    if (w.asAnotherUser) {
      // The console is root's alone, as a terminal is after su.
      ASSERT_EQ(chown(c.s.slave.c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(c.s.slave.c_str(), 0600), 0);
    }
    c.opened();
    // From here on nothing reads the screen.
    int& screen = o.consoleOut ? c.s.master : c.s.outFd;
    int held = screen;
    screen = -1;
    std::string before = pattern(30000, 31), after = pattern(100, 32);
    // Sent as the line takes them, until the file holds `want`.
    auto sendAndSaved = [&](const std::string& bytes, const std::string& want) {
      size_t sent = 0;
      return pumpBothUntil(c.s, *c.line, [&] {
        ssize_t put = sent < bytes.size() ? write(c.line->master, bytes.data() + sent, bytes.size() - sent) : 0;
        if (put > 0) sent += static_cast<size_t>(put);
        return readFile(c.dir.file("out.bin")) == want;
      }, 10000);
    };
    ASSERT_TRUE(sendAndSaved(before, before)) << readFile(c.dir.file("out.bin")).size() << " bytes in the file";
    c.line->hangUp();
    pump(c.s, 600);
    c.line->plugIn();
    if (w.asAnotherUser) openToRunner();
    // Its reason lines unread, the line is seen back once sercap holds it.
    char slave[256] = "";
    ASSERT_GT(readlink(c.dir.file("ports/com1").c_str(), slave, sizeof slave - 1), 0);
    EXPECT_TRUE(pumpUntil(c.s, [&] { return holdsOpen(c.s.pid, slave); }, 10000)) << "the line never opened again";
    c.line->release();
    EXPECT_TRUE(sendAndSaved(after, before + after)) << readFile(c.dir.file("out.bin")).size() << " bytes in the file";
    kill(c.s.pid, SIGTERM);
    EXPECT_EQ(finish(c.s, 5000), 0) << "SIGTERM did not end it";
    EXPECT_TRUE(readFile(c.dir.file("out.bin")) == before + after);
    screen = held;
  }
}

TEST(Sercap, RowsFitTheTerminalPipesGetThePcBytes) {
  std::string bytes = pattern(60, 5);
  struct Case {
    const char* name;
    unsigned short cols;
    bool toTerminal;
  } cases[] = {{"80 columns", 80, true},     {"132 columns", 132, true},     {"81 columns", 81, true},
               {"79 columns", 79, true},     {"60 columns", 60, true},       {"40 columns", 40, true},
               {"no width known", 0, true},  {"a pipe", 132, false},         {"a pipe, narrow", 40, false}};
  for (const Case& w : cases) {
    SCOPED_TRACE(w.name);
    Capture c;
    c.showing(w.cols, w.toTerminal);
    c.line->send(bytes);
    std::string want = address(1, com1Base) + shown(bytes, w.toTerminal ? w.cols : 0);
    std::string& got = c.shownText(w.toTerminal);
    if (w.toTerminal) ASSERT_TRUE(waitScreen(c.s, want));
    else pumpBoth(c.s, *c.line, 500);
    EXPECT_EQ(c.end(), 0);
    // 60 bytes end within a row: a terminal gets a line break after them,
    // for the prompt; a pipe the PC's bytes alone.
    EXPECT_EQ(got, want + (w.toTerminal ? "\r\n" : ""));
  }
}

// The screen byte for byte, written out here as it must stand rather than
// made by shown(), which lays rows out as the program does: 30 bytes, a row
// of 27 and three of the next, then the prompt's line break on a terminal.
TEST(Sercap, ScreensAsTheyStand) {
  std::string bytes;
  for (int i = 0; i < 30; i++) bytes += static_cast<char>(i);
  const std::string row = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a";
  struct Case {
    const char* name;
    unsigned short cols;
    bool toTerminal;
    std::string rows;
  } cases[] = {
      // The PC's bytes: the 27th entry's blank wraps, the CR comes back to it.
      {"80 columns", 80, true, row + " \r1b 1c 1d \r\n"},
      {"a pipe", 132, false, row + " \r1b 1c 1d "},
      // The wrap after the 80th column made by hand.
      {"132 columns", 132, true, row + "\r\n \r1b 1c 1d \r\n"},
      // 13 entries to a line of 40, each line and the row ended by a line break.
      {"40 columns", 40, true,
       "00 01 02 03 04 05 06 07 08 09 0a 0b 0c\r\n0d 0e 0f 10 11 12 13 14 15 16 17 18 19\r\n1a\r\n1b 1c 1d \r\n"},
  };
  for (const Case& w : cases) {
    SCOPED_TRACE(w.name);
    Capture c;
    c.showing(w.cols, w.toTerminal);
    c.line->send(bytes);
    std::string& got = c.shownText(w.toTerminal);
    size_t head = address(1, com1Base).size();
    ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return got.size() >= head + bytes.size() * 3; }, 5000))
        << got.size();
    pump(c.s, 100);
    EXPECT_EQ(c.end(), 0);
    EXPECT_EQ(got, address(1, com1Base) + w.rows);
  }
}

// On a terminal whose locale says UTF-8 the texts and the screen are UTF-8;
// a pipe from the same run would get the PC's bytes (Texts, in tests/common).
TEST(Sercap, AUtf8TerminalIsShownUtf8) {
  Capture c;
  SpawnOptions o;
  o.locale = "C.UTF-8";
  c.start({"-d"}, o);
  c.opened();
  std::string bytes = pattern(30, 4);
  std::string want = crlf("\n\nАдрес вашего используемого порта COM1 - 3F8\n") + shown(bytes);
  c.board(bytes, want);
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(c.s.screen, want + "\r\n");
}

// After the capture the shell's prompt starts on a row of its own: a line
// break when the cursor is not at the start of one, on a terminal only.
TEST(Sercap, PromptOnARowOfItsOwn) {
  struct Case {
    const char* name;
    unsigned short cols;
    bool toTerminal;
    size_t bytes;
    bool lineBreak;
  } cases[] = {
      {"within a row", 80, true, 28, true},
      {"a whole row on 80 columns ends in CR", 80, true, 27, false},
      {"a whole line on 40 columns ends in a line break", 40, true, 13, false},
      {"a wide terminal's row", 132, true, 27, false},
      {"a pipe", 80, false, 28, false},
      {"nothing shown", 80, true, 0, false},
  };
  for (const Case& w : cases) {
    SCOPED_TRACE(w.name);
    Capture c;
    c.showing(w.cols, w.toTerminal);
    std::string bytes = pattern(w.bytes, 9);
    c.line->send(bytes);
    std::string want = address(1, com1Base) + shown(bytes, w.toTerminal ? w.cols : 0);
    std::string& got = c.shownText(w.toTerminal);
    if (w.toTerminal) ASSERT_TRUE(waitScreen(c.s, want));
    else pumpBoth(c.s, *c.line, 300);
    EXPECT_EQ(c.end(), 0);
    EXPECT_EQ(got, want + (w.lineBreak ? "\r\n" : ""));
  }
}

// What the user sees: at any width every byte of a capture is on the
// screen, in order, 27 to a row, each row on lines of its own.
TEST(Sercap, EveryByteIsOnTheScreenAtEveryWidth) {
  std::string bytes = pattern(300, 16);
  for (int cols : {40, 60, 80, 132}) {
    SCOPED_TRACE(std::to_string(cols) + " columns");
    Capture c;
    SpawnOptions o;
    o.cols = static_cast<unsigned short>(cols);
    c.start({"-d"}, o);
    c.opened();
    c.line->send(bytes);
    size_t head = address(1, com1Base).size();
    ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return c.s.screen.size() >= head + bytes.size() * 3; }, 5000));
    pump(c.s, 100);
    EXPECT_EQ(c.end(), 0);
    // The address message ends in CR LF: the rows start on a fresh line.
    std::vector<std::string> lines = terminalScreen(c.s.screen.substr(head), cols);
    EXPECT_TRUE(showsEveryByte(lines, bytes)) << joined(lines);
  }
}

// A resize in the middle of a row changes only the rows after it.
TEST(Sercap, ResizeChangesTheRowsThatFollow) {
  Capture c;
  SpawnOptions o;
  o.cols = 132;
  c.start({"-d"}, o);
  c.opened();
  std::string a = pattern(40, 17), b = pattern(60, 18);
  std::string screen = address(1, com1Base);
  int symCnt = 0;
  screen += shown(a, 132, &symCnt);  // a row of 27 and 13 of the next
  c.board(a, screen);
  winsize ws = {};
  ws.ws_row = 25;
  ws.ws_col = 60;
  ASSERT_EQ(ioctl(c.s.master, TIOCSWINSZ, &ws), 0);
  pump(c.s, 100);
  screen += shown(b.substr(0, 14), 132, &symCnt);  // that row ends as it began
  screen += shown(b.substr(14), 60, &symCnt);
  c.board(b, screen);
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(c.s.screen, screen + "\r\n");  // the prompt's row
}

TEST(Sercap, KeysFromAPipe) {
  {
    Capture c;
    SpawnOptions o;
    o.consoleIn = false;
    o.input = "ab\r\x1b";
    c.start({"out.bin"}, o);
    EXPECT_EQ(finish(c.s), 0);
    c.line->poll(0);
    EXPECT_EQ(c.line->got, nul + "ab");
    EXPECT_EQ(readFile(c.dir.file("out.bin")), "");
  }
  {
    // Input that ends without Esc: the capture goes on until a break.
    Capture c;
    SpawnOptions o;
    o.consoleIn = false;
    o.input = "k";
    c.start({"out.bin"}, o);
    c.opened();
    c.keysArrive(nul + "k");
    c.board("xyz");
    pumpBoth(c.s, *c.line, 300);
    EXPECT_EQ(c.s.status, -1);
    kill(c.s.pid, SIGTERM);
    EXPECT_EQ(finish(c.s), 0);
    EXPECT_EQ(readFile(c.dir.file("out.bin")), "xyz");
  }
}

const std::string goneLine = ": ports/com1: the device hung up or was unplugged; waiting for it to come back\n";
const std::string backLine = ": ports/com1: the device is back; opened again with the same settings\n";

// Whether the program's standard error says `line` (after its own name).
bool said(const Spawn& s, const std::string& line) { return s.err.find(line) != std::string::npos; }

TEST(Sercap, BoardThatVanishesKeepsTheCapture) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  c.board("\x01\x02\x03", address(1, com1Base) + "01 02 03 ");
  c.line->hangUp();
  EXPECT_TRUE(pumpUntil(c.s, [&] { return said(c.s, goneLine); }, 5000)) << c.s.err;
  pump(c.s, 300);
  double cpu0 = cpuSeconds(c.s.pid);
  pump(c.s, 1000);
  double cpu = cpuSeconds(c.s.pid) - cpu0;
  EXPECT_LT(cpu, 0.3) << "sercap spins once the line is gone";
  EXPECT_EQ(c.s.status, -1);
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "\x01\x02\x03");
  EXPECT_TRUE(c.restored());
}

// With standard error on the screen's terminal, a reason line that comes
// mid-row starts a row of its own, and the capture's rows go on below it.
TEST(Sercap, AReasonLineDuringTheCaptureHasARowOfItsOwn) {
  Capture c;
  SpawnOptions o;
  o.consoleErr = true;
  c.start({"-d", "out.bin"}, o);
  c.opened();
  std::string screen = address(1, com1Base) + "sercap_t1: COM1 is ports/com1, built in: capturing; Esc ends the capture\n" +
                       "01 02 03 ";
  c.board("\x01\x02\x03", screen);
  c.line->hangUp();
  screen += "\r\nsercap_t1" + goneLine;
  EXPECT_TRUE(waitScreen(c.s, goneLine)) << c.s.screen;
  EXPECT_EQ(c.s.screen, screen);
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "\x01\x02\x03");
}

// An adapter pulled out and put back: sercap says so each time, opens the
// device again under its name with the settings it had, and the capture
// goes on into the same file; the bytes from before are all kept.
TEST(Sercap, AdapterPutBackAndTheCaptureGoesOn) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  std::string before = pattern(40, 21), after = pattern(60, 22);
  std::string screen = address(1, com1Base);
  int symCnt = 0;
  screen += shown(before, 80, &symCnt);
  c.board(before, screen);
  termios taken;
  ASSERT_EQ(tcgetattr(c.line->master, &taken), 0);
  c.line->hangUp();
  ASSERT_TRUE(pumpUntil(c.s, [&] { return said(c.s, goneLine); }, 5000)) << c.s.err;
  EXPECT_TRUE(pumpUntil(c.s, [&] { return readFile(c.dir.file("out.bin")) == before; }, 3000));
  typeKeys(c.s, "q");  // into the pulled-out cable
  pump(c.s, 300);

  c.line->plugIn();
  ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return said(c.s, backLine); }, 5000)) << c.s.err;
  c.line->release();
  termios now;
  ASSERT_EQ(tcgetattr(c.line->master, &now), 0);
  EXPECT_TRUE(sameSettings(now, taken));
  screen += shown(after, 80, &symCnt);
  c.board(after, screen);
  typeKeys(c.s, "k");
  c.keysArrive(nul + "k");  // the key typed while it was out is lost with the cable's bytes
  EXPECT_EQ(c.end(), 0);
  // The last row shown is cut short: the prompt gets a row of its own.
  EXPECT_EQ(c.s.screen, screen + "\r\n");
  EXPECT_EQ(readFile(c.dir.file("out.bin")), before + after);
  EXPECT_EQ(std::count(c.s.err.begin(), c.s.err.end(), '\n'), 2) << c.s.err;
  EXPECT_TRUE(c.restored());
}

// The line that comes back is taken as the first one was: something else
// at its path (a link to /dev/ptmx) is not taken for it; what waited in
// the device it is, cooked by its own settings, is dropped before the
// capture goes on raw; and at the end it gets back the settings it had.
TEST(Sercap, ALineThatComesBackIsTakenAsTheFirstWas) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  std::string before = pattern(30, 41), after = pattern(30, 42);
  std::string screen = address(1, com1Base);
  int symCnt = 0;
  screen += shown(before, 80, &symCnt);
  c.board(before, screen);
  c.line->hangUp();
  ASSERT_TRUE(pumpUntil(c.s, [&] { return said(c.s, goneLine); }, 5000)) << c.s.err;
  ASSERT_EQ(symlink("/dev/ptmx", c.dir.file("ports/com1").c_str()), 0);
  pump(c.s, 1000);
  EXPECT_FALSE(said(c.s, backLine)) << "a link to /dev/ptmx taken for the line";
  unlink(c.dir.file("ports/com1").c_str());
  // Put back while sercap cannot look: the board's bytes wait in the new
  // device, cooked by its own settings, until sercap opens it.
  kill(c.s.pid, SIGSTOP);
  c.line->plugIn();
  termios own = lineBefore(c.line->master);
  c.line->send("ab\x03" "cd\r");
  kill(c.s.pid, SIGCONT);
  ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return said(c.s, backLine); }, 5000)) << c.s.err;
  c.line->release();
  screen += shown(after, 80, &symCnt);
  c.board(after, screen);
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), before + after);
  termios now;
  ASSERT_EQ(tcgetattr(c.line->master, &now), 0);
  EXPECT_TRUE(sameSettings(now, own)) << "the device that came back did not get its own settings back";
}

TEST(Sercap, FailedWriteIsReported) {
  Capture c;
  c.start({"/dev/full"});
  c.opened();
  c.board("abc");
  pumpBoth(c.s, *c.line, 200);
  EXPECT_EQ(c.end(), 1);
  EXPECT_EQ(c.s.screen, address(1, com1Base) + crlf(cp866("Ошибка записи файла /dev/full\n")));
  EXPECT_EQ(c.s.err, "sercap_t1: /dev/full: No space left on device\n");
}

// The whole buffer: 60010 bytes at 11520 a second, display on. The capture
// ends by itself after exactly the first 60000.
TEST(Sercap, FullBufferEndsTheCaptureWithNothingLost) {
  Capture c(false);
  std::string bytes = pattern(60010, 11);
  writeFile(c.dir.file("play.bin"), bytes);
  Spawn board;
  SpawnOptions bo;
  bo.args = {c.dir.file("ports/com1"), "-f", c.dir.file("play.bin"), "-r", "11520", "-k", c.dir.file("keys"), "-q"};
  spawn(board, suiteBin("boardsim"), c.dir.path, bo);
  ASSERT_TRUE(pumpUntil(board, [&] { return access(c.dir.file("ports/com1").c_str(), F_OK) == 0; }, 5000));
  c.start({"-d", "out.bin"});
  EXPECT_EQ(finish(c.s, 60000), 0);
  std::string file = readFile(c.dir.file("out.bin"));
  EXPECT_EQ(file.size(), 60000u);
  EXPECT_TRUE(file == bytes.substr(0, 60000)) << "the capture differs from what the board sent";
  EXPECT_TRUE(c.s.screen == address(1, com1Base) + shown(bytes.substr(0, 60000)) + "\r\n")
      << "the screen differs; " << c.s.screen.size() << " bytes";
  EXPECT_EQ(finish(board), 0);
  EXPECT_EQ(readFile(c.dir.file("keys")), nul);
}

}  // namespace
