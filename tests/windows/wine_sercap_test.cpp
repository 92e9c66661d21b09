// sercap for Windows under Wine, end to end: COM1 is a pseudo-terminal with
// the board (the board simulator, or the test itself) at its other end, the
// console is a pseudo-terminal too, and standard output a pipe, so that what
// the program prints is seen byte for byte (a Wine console on a terminal
// draws its screen with escape sequences of its own).
#include <algorithm>
#include <filesystem>
#include <csignal>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wine.h"

namespace {

std::string address(int com, const std::string& base) {
  return crlf(cp866("\n\nАдрес вашего используемого порта COM" + std::to_string(com) + " - " + base + "\n"));
}

// What the screen shows for `bytes` from the start of a row: "xx " each, a
// lone "\r" after every 27th.
std::string shown(const std::string& bytes) {
  std::string out;
  int n = 0;
  char e[8];
  for (char c : bytes) {
    snprintf(e, sizeof e, "%02x ", static_cast<unsigned char>(c));
    out += e;
    if (++n == 27) out += "\r", n = 0;
  }
  return out;
}

const std::string esc = "\x1b";
const std::string nul(1, '\0');

// One run of sercap1.exe (or sercap2.exe) in a folder of its own, with COM1
// on a line the test holds (unless withLine is false).
struct Capture {
  TempDir dir;
  std::unique_ptr<Line> line;
  Spawn s;
  explicit Capture(bool withLine = true) {
    if (withLine) line = std::make_unique<Line>(winePort(1));
  }
  void start(const std::vector<std::string>& args, const char* program = "sercap1") {
    SpawnOptions o;
    o.args = args;
    o.consoleOut = false;
    wineSpawn(s, program, dir.path, o);
  }
  // "sercap1 -d out.bin" as a copy in a folder of its own, app/, beside the
  // table of ports `table`, the machine's table for it.
  void startBesideTable(const std::string& table) {
    std::string app = dir.file("app");
    ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
    std::filesystem::copy_file(windowsExe("sercap1"), app + "/sercap1.exe");
    writeFile(app + "/ports", table);
    SpawnOptions o;
    o.args = {"-d", "out.bin"};
    o.consoleOut = false;
    wineSpawnExe(s, app + "/sercap1.exe", dir.path, o);
  }
  // Waits for the port to be open: the opening 0x00 on the line.
  void opened() {
    ASSERT_TRUE(pumpBothUntil(s, *line, [&] { return !line->got.empty(); }, 10000)) << s.out << s.err;
    line->release();
    ASSERT_EQ(line->got[0], '\0');
  }
  bool outHolds(const std::string& text, int ms = 10000) {
    return pumpBothUntil(s, *line, [&] { return s.out.size() >= text.size(); }, ms);
  }
  void keysArrive(const std::string& want) {
    EXPECT_TRUE(pumpBothUntil(s, *line, [&] { return line->got.size() >= want.size(); }, 10000));
    EXPECT_EQ(line->got, want);
  }
};

class WineSercap : public WineTest {};

// The whole buffer from the board simulator, unpaced: the capture ends by
// itself after exactly the first 60000 bytes, every one shown, none lost.
TEST_F(WineSercap, FullBufferWithNothingLost) {
  Capture c(false);
  std::string bytes = pattern(60010, 11);
  writeFile(c.dir.file("play.bin"), bytes);
  Spawn board;
  SpawnOptions bo;
  bo.args = {winePort(1), "-f", c.dir.file("play.bin"), "-r", "0", "-k", c.dir.file("keys"), "-q"};
  spawn(board, suiteBin("boardsim"), c.dir.path, bo);
  ASSERT_TRUE(pumpUntil(board, [&] { return access(winePort(1).c_str(), F_OK) == 0; }, 5000));
  c.start({"-d", "out.bin"});
  EXPECT_EQ(finish(c.s, 120000), 0) << c.s.err;
  std::string file = readFile(c.dir.file("out.bin"));
  EXPECT_EQ(file.size(), 60000u);
  EXPECT_TRUE(file == bytes.substr(0, 60000)) << "the capture differs from what the board sent";
  EXPECT_TRUE(c.s.out == address(1, "3F8") + shown(bytes.substr(0, 60000)))
      << "the screen differs; " << c.s.out.size() << " bytes";
  EXPECT_EQ(finish(board), 0);
  EXPECT_EQ(readFile(c.dir.file("keys")), nul);
}

// Keys typed at the console go to the board, the cursor and function keys
// as 0 and the PC's code (with Shift, Ctrl or Alt too); Enter starts a row
// and is not sent; Esc ends.
TEST_F(WineSercap, KeysGoToTheBoard) {
  Capture c;
  c.start({"out.bin", "-d"});
  c.opened();
  typeKeys(c.s, "\x1b[A");  // Up
  c.keysArrive(nul + std::string("\x00\x48", 2));
  typeKeys(c.s, "\x1b[B\x1b[D\x1b[C");  // Down, Left, Right
  typeKeys(c.s, "\x1bOP\x1b[24~\x1b[H");  // F1, F12, Home
  typeKeys(c.s, "\x1b[1;5D\x1b[1;2P");  // Ctrl-Left, Shift-F1
  typeKeys(c.s, "a\x7f\r");  // a, Backspace, Enter
  c.keysArrive(nul + std::string("\x00\x48\x00\x50\x00\x4b\x00\x4d\x00\x3b\x00\x86\x00\x47", 14) +
               std::string("\x00\x73\x00\x54", 4) + "a\b");
  ASSERT_TRUE(c.outHolds(address(1, "3F8") + "\r\n")) << c.s.out;  // Enter has been taken
  c.line->send("\x42");
  ASSERT_TRUE(c.outHolds(address(1, "3F8") + "\r\n42 ")) << c.s.out;
  typeKeys(c.s, esc);
  EXPECT_EQ(finish(c.s), 0);
  EXPECT_EQ(c.s.out, address(1, "3F8") + "\r\n42 ");
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "\x42");
}

// Ctrl-C is a break: the capture ends in order and what came is written.
TEST_F(WineSercap, CtrlCWritesTheCapture) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  std::string bytes = pattern(40, 3);
  c.line->send(bytes);
  ASSERT_TRUE(c.outHolds(address(1, "3F8") + shown(bytes))) << c.s.out;
  typeKeys(c.s, "\x03");
  EXPECT_EQ(finish(c.s), 0);
  EXPECT_EQ(c.s.out, address(1, "3F8") + shown(bytes));
  EXPECT_EQ(readFile(c.dir.file("out.bin")), bytes);
}

// The bytes that have reached the computer when the capture ends are in the
// file: 3000 of them, more than the driver's ring holds, wait in the line
// while the program is stopped, and the end comes with them.
TEST_F(WineSercap, BytesWaitingAtTheEndAreCaptured) {
  for (const auto& [name, keys] : {std::pair<const char*, std::string>{"Esc", esc}, {"Ctrl-C", "\x03"}}) {
    SCOPED_TRACE(name);
    Capture c;
    c.start({"out.bin"});
    // The test keeps its own hold on the line's slave, to see the bytes
    // have reached it.
    ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return !c.line->got.empty(); }, 10000)) << c.s.err;
    kill(c.s.pid, SIGSTOP);
    ASSERT_TRUE(pumpUntil(c.s, [&] { return processState(c.s.pid) == 'T'; }, 5000));
    std::string bytes = pattern(3000, 24);
    c.line->send(bytes);
    int there = 0;
    ASSERT_TRUE(pumpUntil(c.s, [&] { return ioctl(c.line->slave, FIONREAD, &there) == 0 && there == 3000; }, 5000));
    c.line->release();
    typeKeys(c.s, keys);
    kill(c.s.pid, SIGCONT);
    EXPECT_EQ(finish(c.s), 0) << c.s.err;
    EXPECT_TRUE(readFile(c.dir.file("out.bin")) == bytes) << readFile(c.dir.file("out.bin")).size() << " bytes";
  }
}

// A capture's file is its own while it runs: a second run into it is
// refused and changes nothing; and a run whose port fails keeps the file's
// last capture.
TEST_F(WineSercap, ACaptureFileIsNeverSpoiltByAnotherRun) {
  Capture c;
  c.start({"out.bin"});
  c.opened();
  std::string bytes = pattern(300, 27);
  c.line->send(bytes);
  ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return readFile(c.dir.file("out.bin")) == bytes; }, 10000));
  Spawn second;
  SpawnOptions o;
  o.args = {"out.bin"};
  o.consoleOut = false;
  wineSpawn(second, "sercap2", c.dir.path, o);
  EXPECT_EQ(finish(second), 1);
  EXPECT_EQ(second.out, address(2, "2F8") + crlf(cp866("Ошибка открытия файла out.bin\n")));
  typeKeys(c.s, esc);
  EXPECT_EQ(finish(c.s), 0);
  EXPECT_TRUE(readFile(c.dir.file("out.bin")) == bytes);

  Spawn third;
  wineSpawn(third, "sercap2", c.dir.path, o);
  EXPECT_EQ(finish(third), 1);
  EXPECT_EQ(third.out, address(2, "2F8") + crlf(cp866("\nНе могу открыть последовательный порт - 2F8\n")));
  EXPECT_TRUE(readFile(c.dir.file("out.bin")) == bytes);
}

// A board that takes no key: each key waits for the transmitter and beeps,
// and what the board sends meanwhile all reaches the capture.
TEST_F(WineSercap, KeysTheBoardDoesNotTakeLoseNothing) {
  Capture c;
  c.start({"out.bin"});
  ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return !c.line->got.empty(); }, 10000)) << c.s.err;
  c.line->stopTaking();
  c.line->release();
  std::string bytes = pattern(200, 28);
  for (int i = 0; i < 20; i++) {
    typeKeys(c.s, "k");
    c.line->send(bytes.substr(static_cast<size_t>(i) * 10, 10));
    pumpBoth(c.s, *c.line, 50);
  }
  EXPECT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return readFile(c.dir.file("out.bin")) == bytes; }, 15000))
      << readFile(c.dir.file("out.bin")).size() << " bytes in the file";
  typeKeys(c.s, esc);
  EXPECT_EQ(finish(c.s, 20000), 0);
  EXPECT_TRUE(readFile(c.dir.file("out.bin")) == bytes);
}

// Waiting for the board costs nothing, nor does a board that has gone.
TEST_F(WineSercap, IdleAndAVanishedBoardDoNotSpin) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  pumpBoth(c.s, *c.line, 300);
  double cpu0 = cpuSeconds(c.s.pid);
  pumpBoth(c.s, *c.line, 1000);
  EXPECT_LT(cpuSeconds(c.s.pid) - cpu0, 0.3) << "sercap spins while it waits";
  c.line->send("\x01\x02\x03");
  ASSERT_TRUE(c.outHolds(address(1, "3F8") + "01 02 03 ")) << c.s.out;
  c.line->hangUp();
  pump(c.s, 300);
  cpu0 = cpuSeconds(c.s.pid);
  pump(c.s, 1000);
  EXPECT_LT(cpuSeconds(c.s.pid) - cpu0, 0.3) << "sercap spins once the line is gone";
  EXPECT_EQ(c.s.status, -1);
  typeKeys(c.s, esc);
  EXPECT_EQ(finish(c.s), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), "\x01\x02\x03");
}

// An adapter pulled out and put back (the COM name's link pointed at a new
// pseudo-terminal): sercap says so each time, opens the device again under
// its name with the settings it had, and the capture goes on into the same
// file, as on Linux.
TEST_F(WineSercap, AdapterPutBackAndTheCaptureGoesOn) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  std::string before = pattern(40, 21), after = pattern(60, 22);
  c.line->send(before);
  ASSERT_TRUE(c.outHolds(address(1, "3F8") + shown(before))) << c.s.out;
  c.line->hangUp();
  auto said = [&](const char* text) { return c.s.err.find(text) != std::string::npos; };
  ASSERT_TRUE(pumpUntil(c.s, [&] { return said("waiting for it to come back"); }, 10000)) << c.s.err;
  c.line->plugIn();
  ASSERT_TRUE(pumpBothUntil(c.s, *c.line, [&] { return said("the device is back"); }, 10000)) << c.s.err;
  c.line->release();
  c.line->send(after);
  EXPECT_TRUE(c.outHolds(address(1, "3F8") + shown(before + after))) << c.s.out;
  typeKeys(c.s, "k");
  c.keysArrive(nul + "k");
  typeKeys(c.s, esc);
  EXPECT_EQ(finish(c.s), 0);
  EXPECT_EQ(readFile(c.dir.file("out.bin")), before + after);
}

// Standard output a pipe that stops taking: the capture goes on, every byte
// in the file; once the pipe is read again the screen has them all, in
// order.
TEST_F(WineSercap, AScreenPipeThatStopsTakingHoldsUpNothing) {
  Capture c;
  c.start({"-d", "out.bin"});
  c.opened();
  int held = c.s.outFd;
  c.s.outFd = -1;
  std::string bytes = pattern(30000, 26);  // some 90 KB on the screen
  size_t sent = 0;
  EXPECT_TRUE(pumpBothUntil(c.s, *c.line, [&] {
    ssize_t put = sent < bytes.size() ? write(c.line->master, bytes.data() + sent, bytes.size() - sent) : 0;
    if (put > 0) sent += static_cast<size_t>(put);
    return readFile(c.dir.file("out.bin")) == bytes;
  }, 30000)) << sent << " bytes sent, " << readFile(c.dir.file("out.bin")).size() << " in the file";
  c.s.outFd = held;
  typeKeys(c.s, esc);
  EXPECT_EQ(finish(c.s, 20000), 0);
  EXPECT_TRUE(c.s.out == address(1, "3F8") + shown(bytes)) << c.s.out.size() << " bytes shown";
  EXPECT_TRUE(readFile(c.dir.file("out.bin")) == bytes);
}

// COM2 is a name the system knows (Wine's registry gives it one) but nothing
// answers there: its standard base is shown, and the port cannot be opened;
// the capture file is made empty. Its name is code page 866, as on DOS (given
// here in UTF-8, which Wine hands the program in wide characters); a name
// that is no file's on Windows, a device's or one with a character that code
// page 866 lacks, is refused as a file that cannot be opened, and nothing
// opens it (COM1, the test's line, sees no open).
TEST_F(WineSercap, Com2WithNothingBehindIt) {
  const std::string portFailure = crlf(cp866("\nНе могу открыть последовательный порт - 2F8\n"));
  struct NameCase {
    const char* name;
    std::string arg;
    std::string out;   // after the address
    std::string file;  // the file made empty, or ""
  } cases[] = {
      {"a plain name", "out.bin", portFailure, "out.bin"},
      {"a Cyrillic name", "Захват.bin", portFailure, "Захват.bin"},
      {"a device's name", "com1", crlf(cp866("Ошибка открытия файла com1\n")), ""},
      {"a device's name with an extension", "COM1.log", crlf(cp866("Ошибка открытия файла COM1.log\n")), ""},
      {"a character code page 866 lacks", "é.bin", crlf(cp866("Ошибка открытия файла ?.bin\n")), ""},
  };
  for (auto& n : cases) {
    SCOPED_TRACE(n.name);
    Capture c;
    int opens = opensOf(winePort(1), [&] {
      c.start({n.arg}, "sercap2");
      EXPECT_EQ(finish(c.s), 1);
    });
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(c.s.out, address(2, "2F8") + n.out);
    std::vector<std::string> files;
    for (auto& e : std::filesystem::directory_iterator(c.dir.path)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, n.file.empty() ? std::vector<std::string>{} : std::vector<std::string>{n.file});
    if (!n.file.empty() && fileExists(c.dir.file(n.file))) {
      EXPECT_EQ(readFile(c.dir.file(n.file)), "");
    }
    c.line->poll(0);
    EXPECT_EQ(c.line->got, "");
  }
}

}  // namespace

// A ports file beside the program is the machine's table: COM1 is the
// test's COM3 there, by its name or by its name in the device space (as
// COM10 and above must be written), and the COM1 of the build hears
// nothing. The program runs as a copy in a folder of its own, so that its
// table is this test's.
TEST_F(WineSercap, APortsFileBesideTheProgramMovesCom1) {
  for (const char* device : {"COM3", "\\\\.\\COM3"}) {
    SCOPED_TRACE(device);
    Capture c;
    Line moved(winePort(3));
    c.startBesideTable(std::string("# beside the program\r\ncom1 = ") + device + "\r\n");
    ASSERT_TRUE(pumpBothUntil(c.s, moved, [&] { return !moved.got.empty(); }, 10000)) << c.s.out << c.s.err;
    moved.release();
    EXPECT_EQ(moved.got, nul);
    moved.send("AT");
    EXPECT_TRUE(pumpBothUntil(c.s, moved, [&] { return c.s.out.size() >= address(1, "3F8").size() + 6; }, 10000))
        << c.s.out;
    typeKeys(c.s, esc);
    EXPECT_EQ(finish(c.s), 0) << c.s.err;
    // COM1's base is its own number's, whichever Windows port stands for it.
    EXPECT_EQ(c.s.out, address(1, "3F8") + shown("AT"));
    EXPECT_EQ(readFile(c.dir.file("out.bin")), "AT");
    c.line->poll(0);
    EXPECT_EQ(c.line->got, "");
  }
}

// The come-back by the table's name: with COM1 = COM5 in the table beside
// the program, the adapter pulled out and put back mid-capture is opened
// again as COM5, not as the system's COM1, which hears nothing; the bytes
// after it are in the file after those before.
TEST_F(WineSercap, AComeBackOpensTheTablesNameAgain) {
  Capture c;  // the system's COM1, which must hear nothing
  Line moved(winePort(5));
  c.startBesideTable("COM1 = COM5\r\n");
  ASSERT_TRUE(pumpBothUntil(c.s, moved, [&] { return !moved.got.empty(); }, 10000)) << c.s.out << c.s.err;
  moved.release();
  std::string before = pattern(40, 51), after = pattern(60, 52);
  moved.send(before);
  ASSERT_TRUE(pumpBothUntil(c.s, moved, [&] { return c.s.out.size() >= (address(1, "3F8") + shown(before)).size(); },
                            10000)) << c.s.out;
  moved.hangUp();
  auto said = [&](const std::string& text) { return c.s.err.find(text) != std::string::npos; };
  ASSERT_TRUE(pumpUntil(c.s, [&] { return said("COM5: the device failed or was unplugged"); }, 10000)) << c.s.err;
  moved.plugIn();
  ASSERT_TRUE(pumpBothUntil(c.s, moved, [&] { return said("COM5: the device is back"); }, 10000)) << c.s.err;
  moved.release();
  moved.send(after);
  EXPECT_TRUE(pumpBothUntil(
      c.s, moved, [&] { return c.s.out.size() >= (address(1, "3F8") + shown(before + after)).size(); }, 10000))
      << c.s.out;
  typeKeys(c.s, esc);
  EXPECT_EQ(finish(c.s), 0) << c.s.err;
  EXPECT_EQ(readFile(c.dir.file("out.bin")), before + after);
  c.line->poll(0);
  EXPECT_EQ(c.line->got, "");
}

// The console is never taken for a line, by any of its names: refused
// before it is opened, with the port failure and its reason.
TEST_F(WineSercap, TheConsoleIsNeverTakenForTheLine) {
  for (const char* device : {"CON", "conin$", "CONOUT$"}) {
    SCOPED_TRACE(device);
    Capture c;  // the system's COM1, which must hear nothing
    c.startBesideTable(std::string("COM1 = ") + device + "\r\n");
    EXPECT_EQ(finish(c.s), 1);
    EXPECT_EQ(c.s.out, address(1, "3F8") + crlf(cp866("\nНе могу открыть последовательный порт - 3F8\n")));
    std::string why = crlf(": the console is no serial line; not opened\n");
    EXPECT_EQ(c.s.err.substr(0, c.s.err.find(',')), std::string("sercap1.exe: COM1 is ") + device) << c.s.err;
    EXPECT_EQ(c.s.err.substr(c.s.err.size() - std::min(c.s.err.size(), why.size())), why) << c.s.err;
    EXPECT_EQ(readFile(c.dir.file("out.bin")), "");
    c.line->poll(0);
    EXPECT_EQ(c.line->got, "");
  }
}
