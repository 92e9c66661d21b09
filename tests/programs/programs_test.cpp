// What every program of the suite does alike: --help and --version as the
// only argument, and a standard output that cannot take what it is given.
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

#include "killrun.h"
#include "run.h"

namespace {

using namespace std::string_literals;

struct Program {
  const char* name;
  std::string helpStart;  // how the answer to --help begins
};

// Every program the package and the zip hold, each with the first line of
// its help: sercap's and hexout's is their usage text, in code page 866.
const Program programs[] = {
    {"relgen", "usage: relgen\n"},
    {"tonepatch", "usage: tonepatch\n"},
    {"hexout", cp866("Преобразование двоичного файла в текстовый\r\n")},
    {"sercap1", cp866("Прием и отображение информации из имеющегося\r\n")},
    {"sercap2", cp866("Прием и отображение информации из имеющегося\r\n")},
    {"sercap1-sim", cp866("Прием и отображение информации из имеющегося\r\n")},
    {"sercap2-sim", cp866("Прием и отображение информации из имеющегося\r\n")},
    {"comsetup", "usage: comsetup "},
    {"boardsim", "usage: boardsim LINK "},
};

// A folder as a user's holds it: the firmware sources, a capture, and
// where the -sim builds find their COM ports, boardsim's links.
void fillFolder(const TempDir& d) {
  writeFile(d.file("relgen.asm"), readFile(SAMPLES_DIR "/relgen.asm"));
  writeFile(d.file("exchsimu.asm"), readFile(SAMPLES_DIR "/exchsimu.asm"));
  writeFile(d.file("board.bin"), "\x01\x02\x03");
  writeFile(d.file("boardsim-com1"), "");
  writeFile(d.file("boardsim-com2"), "");
}

// The paths a traced run looked at or opened: the first path of each call of
// the trace that names one (strace's "PID  name(args) = result" lines).
std::vector<std::string> pathsLookedAt(const std::string& trace) {
  static const std::set<std::string> naming = {"open",   "openat",     "openat2",    "creat",     "mkdir",
                                               "mkdirat", "stat",      "lstat",      "newfstatat", "statx",
                                               "access", "faccessat", "faccessat2", "readlink",  "readlinkat"};
  std::vector<std::string> paths;
  for (size_t at = 0; at < trace.size();) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    size_t name = line.find_first_not_of("0123456789 ");
    size_t paren = line.find('(');
    if (name == std::string::npos || paren == std::string::npos || !naming.count(line.substr(name, paren - name)))
      continue;
    size_t q = line.find('"', paren), qEnd = q == std::string::npos ? q : line.find('"', q + 1);
    if (qEnd != std::string::npos) paths.push_back(line.substr(q + 1, qEnd - q - 1));
  }
  return paths;
}

// Why a run may not have opened `path`: one of the user's files (anything
// named relative to its folder, or in it), a table of ports, a serial
// device or terminal. "" for the system's own: the loader, the C library's
// locales and converters.
std::string forbidden(const std::string& path, const TempDir& d) {
  if (path.empty()) return "";  // a descriptor's own (AT_EMPTY_PATH)
  if (path[0] != '/') return "a file of the working folder";
  if (path.rfind(d.path, 0) == 0) return "a file of the working folder";
  if (path.rfind(testConfigHome(), 0) == 0 || path.find("exchtools") != std::string::npos) return "a table of ports";
  if (path.rfind("/dev/", 0) == 0 && path != "/dev/null") return "a device";
  return "";
}

// --help and --version, alone, answer on standard output with status 0 and
// do nothing else: every file of the folder stays as it was, no port is
// opened (sercap1's COM1 is the machine's own device) and no table read.
TEST(Programs, HelpAndVersionAloneDoNothingElse) {
  std::string missing = straceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  for (const Program& p : programs) {
    for (const char* ask : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(p.name) + " " + ask);
      TempDir d, logs;
      fillFolder(d);
      FolderState before = folderState(d.path);
      RunOptions opt;
      opt.args = {ask};
      StraceRun s = straceArgs(suiteBin(p.name), opt, {"-e", "trace=%file"},
                               logs.file("trace"));
      RunResult r = runProgram(s.program, d.path, s.opt);
      EXPECT_EQ(r.status, 0) << r.err;
      std::string first = std::string(ask) == "--help" ? p.helpStart
                                                       : std::string(p.name) + " (exchtools) " SUITE_VERSION "\n";
      EXPECT_EQ(r.out.substr(0, first.size()), first);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(folderState(d.path), before);
      std::string trace = readFile(logs.file("trace"));
      for (const std::string& path : pathsLookedAt(trace)) EXPECT_EQ(forbidden(path, d), "") << path;
    }
  }
}

// Runs `program` with `args` as "program args >/dev/full" in `dir`.
RunResult runIntoFull(const std::string& program, const std::string& dir, RunOptions opt) {
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", program};
  args.insert(args.end(), opt.args.begin(), opt.args.end());
  opt.args = args;
  return runProgram("/bin/sh", dir, opt);
}

const char noSpace[] = ": standard output: No space left on device";

// What could not be written is a failure: status 1, and why on standard
// error. A run that did its job all the same says what it did: relgen and
// tonepatch keep the new file, sercap the capture, comsetup the table.
TEST(Programs, AStandardOutputThatFailsIsAFailure) {
  for (const Program& p : programs) {
    for (const char* ask : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(p.name) + " " + ask);
      TempDir d;
      RunOptions opt;
      opt.args = {ask};
      RunResult r = runIntoFull(suiteBin(p.name), d.path, opt);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string(p.name) + noSpace + "\n");
    }
  }
  for (const char* name : {"comsetup", "boardsim"}) {
    SCOPED_TRACE(std::string(name) + " -h");
    TempDir d;
    RunOptions opt;
    opt.args = {"-h"};
    RunResult r = runIntoFull(suiteBin(name), d.path, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(name) + noSpace + "\n");
  }

  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string err;   // all of standard error
    std::string file;  // a file the run leaves ...
    std::string text;  // ... and its bytes, as a run into a pipe leaves them
  };
  auto asPlainRun = [](const char* program, const std::string& file) {
    TempDir d;
    fillFolder(d);
    EXPECT_EQ(runProgram(suiteBin(program), d.path).status, 0);
    return readFile(d.file(file));
  };
  const Case cases[] = {
      {"relgen", {}, 1, "relgen"s + noSpace + " (relgen.asm is rewritten all the same; only the message was lost)\n",
       "relgen.asm", asPlainRun("relgen", "relgen.asm")},
      {"tonepatch", {}, 1,
       "tonepatch"s + noSpace + " (exchsimu.asm is rewritten all the same; only the message was lost)\n",
       "exchsimu.asm", asPlainRun("tonepatch", "exchsimu.asm")},
      {"hexout", {}, 1, "", "", ""},
      {"hexout", {"board.bin"}, 0, "", "board.asc", "123\r\n"},  // prints nothing: nothing lost
      {"sercap1-sim", {}, 1, "", "", ""},
      {"comsetup", {"COM1", "none"}, 1,
       "comsetup"s + noSpace + " (the table is as asked all the same; only the message was lost)\n",
       "config/exchtools/ports", ""},
  };
  for (const Case& c : cases) {
    std::string line = c.program;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    TempDir d;
    fillFolder(d);
    RunOptions opt;
    opt.args = c.args;
    opt.env = {"XDG_CONFIG_HOME=" + d.file("config")};
    RunResult r = runIntoFull(suiteBin(c.program), d.path, opt);
    EXPECT_EQ(r.status, c.status);
    // Without an argument the usage goes where the failure is, and the
    // reason for the usage comes first.
    if (c.err.empty() && c.status == 1) EXPECT_NE(r.err.find(c.program + std::string(noSpace) + "\n"), std::string::npos) << r.err;
    else EXPECT_EQ(r.err, c.err);
    if (c.file.empty()) continue;
    if (c.text.empty()) EXPECT_NE(readFile(d.file(c.file)).find("COM1 = none"), std::string::npos);
    else EXPECT_EQ(readFile(d.file(c.file)), c.text);
    EXPECT_FALSE(fileExists(d.file("relgen.bak")));
    EXPECT_FALSE(fileExists(d.file("exchsimu.bak")));
  }
}

// A whole capture whose screen is lost keeps all it captured, and says so.
TEST(Programs, ACaptureIntoAFullStandardOutputKeepsItsFile) {
  TempDir d;
  RunOptions board;
  board.args = {"boardsim-com1", "-n", "60000", "-r", "0", "-q"};
  board.timeout = 60;
  std::vector<Running> running = {startProgram(suiteBin("boardsim"), d.path, board)};
  for (int i = 0; i < 500 && !fileExists(d.file("boardsim-com1")); i++) usleep(10000);
  RunOptions opt;
  opt.args = {"capture.bin"};
  opt.timeout = 60;
  RunResult r = runIntoFull(suiteBin("sercap1-sim"), d.path, opt);
  waitPrograms(running);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sercap1-sim"s + noSpace +
                       " (the capture is in capture.bin all the same; only what was shown was lost)\n");
  std::string want;
  for (int i = 0; i < 60000; i++) want += static_cast<char>(i & 0xFF);
  EXPECT_EQ(readFile(d.file("capture.bin")), want);
}

}  // namespace
