// sercap end to end, as a user at a terminal runs it: the console is a
// pseudo-terminal (raw input, keys and screen for real) and so is the serial
// line. The builds under test find COM1..COM4 at ports/com1..com4 in their
// working folder, which each test makes for itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "ptyrun.h"
#include "run.h"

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

// What the screen shows for `bytes` from the start of a row: "xx " each, a
// lone "\r" after every 27th. On a terminal wider than 80 columns the 27th
// entry's blank goes to the next line, as on the PC's 80-column screen.
std::string shown(const std::string& bytes, bool wide = false, int* symCnt = nullptr) {
  int local = 0;
  int& n = symCnt ? *symCnt : local;
  std::string out;
  char e[8];
  for (char c : bytes) {
    snprintf(e, sizeof e, "%02x", static_cast<unsigned char>(c));
    out += e;
    out += wide && n == 26 ? "\r\n " : " ";
    if (++n == 27) out += "\r", n = 0;
  }
  return out;
}

const std::string esc = "\x1b";
const std::string nul(1, '\0');

// One run of a sercap build in a folder of its own, with COM1 on a line
// the test holds (unless noLine).
struct Capture {
  TempDir dir;
  std::unique_ptr<Line> line;
  Spawn s;
  explicit Capture(bool withLine = true) {
    mkdir(dir.file("ports").c_str(), 0755);
    if (withLine) line = std::make_unique<Line>(dir.file("ports/com1"));
  }
  void start(const std::vector<std::string>& args, SpawnOptions o = {}, const char* program = "sercap_t1") {
    o.args = args;
    spawn(s, suiteBin(program), dir.path, o);
  }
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
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const char* n : {"out.bin", "iiiiiiii.iii"})
      if (fileExists(dir.file(n))) names.push_back(n);
    return names;
  }
};

TEST(Sercap, UsageForEveryCommandLineItCannotTake) {
  const std::vector<std::vector<std::string>> lines = {
      {}, {"-x"}, {"out.bin", "-x"}, {"-x", "out.bin"}, {"a", "-d", "b"}, {""}, {"-d", ""}, {std::string(128, 'n')}};
  for (const auto& args : lines) {
    Capture c;
    RunOptions o;
    o.args = args;
    RunResult r = runProgram(suiteBin("sercap_t1"), c.dir.path, o);
    std::string name = testing::PrintToString(args).substr(0, 40);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, usageText()) << name;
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
  EXPECT_TRUE(c.files().empty());
}

TEST(Sercap, Com2BuildWithOnlyCom1) {
  Capture c;
  c.start({"out.bin"}, {}, "sercap_t2");
  EXPECT_EQ(finish(c.s), 0);
  EXPECT_EQ(c.s.screen, address(2, "0") + "\a" + crlf(cp866("\nНе могу открыть последовательный порт - 0\n")));
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "");
  c.line->poll(0);
  EXPECT_EQ(c.line->got, "");
}

TEST(Sercap, FileThatCannotBeCreated) {
  Capture c;
  c.start({"-d", "nodir/out.bin"});
  EXPECT_EQ(finish(c.s), 0);
  EXPECT_EQ(c.s.screen, address(1, com1Base) + crlf(cp866("Ошибка открытия файла nodir/out.bin\n")));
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
      screen += shown(first, false, &symCnt);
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
      screen += shown(rest, false, &symCnt);
      c.board(rest, screen);
    } else {
      c.board(rest);
      pumpBoth(c.s, *c.line, 300);
    }
    EXPECT_EQ(c.end(), 0);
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
  typeKeys(c.s, "\x1b[24~\x1a\x7f");  // F12, Ctrl-Z, Backspace
  c.keysArrive(nul + std::string("\x00\x48\x00\x86\x1a\x08", 6));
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

TEST(Sercap, BreakWritesTheCapture) {
  struct Case {
    const char* name;
    std::string keys;
    int signal;
  } cases[] = {{"Ctrl-C", "\x03", 0}, {"Ctrl-\\", "\x1c", 0}, {"SIGTERM", "", SIGTERM}, {"SIGHUP", "", SIGHUP}};
  for (const Case& b : cases) {
    SCOPED_TRACE(b.name);
    Capture c;
    c.start({"-d", "out.bin"});
    c.opened();
    std::string bytes = pattern(40, 3);
    c.board(bytes, address(1, com1Base) + shown(bytes));
    if (b.signal) kill(c.s.pid, b.signal);
    else typeKeys(c.s, b.keys);
    EXPECT_EQ(finish(c.s), 0);
    EXPECT_EQ(readFile(c.dir.file("out.bin")), bytes);
    EXPECT_TRUE(c.restored());
  }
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

TEST(Sercap, WideTerminalWrapsAsThe80ColumnScreen) {
  std::string bytes = pattern(60, 5);
  struct Case {
    const char* name;
    unsigned short cols;
    bool toTerminal;
    bool wraps;
  } cases[] = {{"80 columns", 80, true, false}, {"132 columns", 132, true, true}, {"81 columns", 81, true, true},
               {"a pipe", 132, false, false}};
  for (const Case& w : cases) {
    SCOPED_TRACE(w.name);
    Capture c;
    SpawnOptions o;
    o.cols = w.cols;
    o.consoleOut = w.toTerminal;
    c.start({"-d"}, o);
    c.opened();
    c.line->send(bytes);
    std::string want = address(1, com1Base) + shown(bytes, w.wraps);
    std::string& got = w.toTerminal ? c.s.screen : c.s.out;
    if (w.toTerminal) ASSERT_TRUE(waitScreen(c.s, want));
    else pumpBoth(c.s, *c.line, 500);
    EXPECT_EQ(c.end(), 0);
    EXPECT_EQ(got, want);
  }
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

TEST(Sercap, BoardThatVanishesKeepsTheCapture) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  c.board("\x01\x02\x03", address(1, com1Base) + "01 02 03 ");
  c.line->hangUp();
  pump(c.s, 300);
  double cpu0 = cpuSeconds(c.s.pid);
  pump(c.s, 1000);
  double cpu = cpuSeconds(c.s.pid) - cpu0;
  EXPECT_LT(cpu, 0.3) << "sercap spins once the line is gone";
  EXPECT_EQ(c.s.status, -1);
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "\x01\x02\x03");
}

TEST(Sercap, FailedWriteIsReported) {
  Capture c;
  c.start({"/dev/full"});
  c.opened();
  c.board("abc");
  pumpBoth(c.s, *c.line, 200);
  EXPECT_EQ(c.end(), 0);
  EXPECT_EQ(c.s.screen, address(1, com1Base) + crlf(cp866("Ошибка записи файла /dev/full\n")));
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
  EXPECT_TRUE(c.s.screen == address(1, com1Base) + shown(bytes.substr(0, 60000)))
      << "the screen differs; " << c.s.screen.size() << " bytes";
  EXPECT_EQ(finish(board), 0);
  EXPECT_EQ(readFile(c.dir.file("keys")), nul);
}

}  // namespace
