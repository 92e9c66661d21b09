// hexout run as a user runs it: in a folder holding the capture.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "killrun.h"
#include "rewriter.h"
#include "run.h"
#include "safety.h"
#include "standing.h"

namespace {

namespace fs = std::filesystem;

// The sources hold these texts in UTF-8; cp866 turns them into the console's bytes and crlf then
// makes each line end CR LF, which is what a captured run prints.
const std::string nameMessage = crlf(cp866("\nПравильно укажите filename.bin, пожайлуста...\n"));
const std::string tooBigMessage = crlf(cp866("Файл слишком большой!\n"));
const std::string usageText = crlf(cp866(
    "Преобразование двоичного файла в текстовый\n"
    "Формат командной строки - \n"
    "  hexout.exe fileName.bin\n"
    "   где\n"
    "     fileName - название входного файла\n"
    "\n"));

// The name is added after the conversion, so bytes such as \x80\x81 in a file name are expected
// back unchanged. The same holds for the read and write messages below.
std::string openMessage(const std::string& name) { return crlf(cp866("Ошибка открытия файла ")) + name + "\r\n"; }
std::string readMessage(const std::string& name) { return crlf(cp866("Ошибка чтения файла ")) + name + "\r\n"; }
std::string writeMessage(const std::string& name) { return crlf(cp866("Ошибка записи файла ")) + name + "\r\n"; }

// A limit of -1 means none. Zero could not serve for that, because FailedWriteLeavesTheOldAsc uses
// 0 as a real limit under which no byte can be written.
RunResult runHexout(const TempDir& d, std::vector<std::string> args, long fileSizeLimit = -1) {
  RunOptions o;
  o.args = std::move(args);
  o.fileSizeLimit = fileSizeLimit;
  return runProgram(suiteBin("hexout"), d.path, o);
}

// Everything in the folder, folders too, as sorted relative paths.
std::vector<std::string> listing(const TempDir& d) {
  std::vector<std::string> names;
  // A directory iterator gives no fixed order, so the names are sorted below before tests compare
  // them with a literal list. Folders are listed as well as what is in them.
  for (auto& e : fs::recursive_directory_iterator(d.path)) names.push_back(e.path().lexically_relative(d.path).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The text expected for `bytes`, made independently of the program: printf's
// %x, 79 bytes to a line.
std::string ascOf(const std::string& bytes) {
  std::string t;
  for (size_t i = 0; i < bytes.size(); i++) {
    char h[8];
    // Without the cast a byte such as 0xff would be a negative char where char is signed, and
    // would print as ffffffff.
    snprintf(h, sizeof h, "%x", static_cast<unsigned char>(bytes[i]));
    t += h;
    // A line ends after its 79th byte or after the last byte of all. The two tests share one
    // branch, so 158 bytes give two line ends and not three, 80 bytes give a second line of one
    // byte, and empty input gives empty text.
    if (i % 79 == 78 || i + 1 == bytes.size()) t += "\r\n";
  }
  return t;
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in each
// run and a failure can be repeated.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// The bits of a file made new (0666 less the umask), as the test writes them.
unsigned newFileMode() {
  // The umask can be read only by setting it, so a passing value is set and the old one put back
  // at once. With a umask of 022 the result is 0644.
  mode_t mask = umask(022);
  umask(mask);
  return 0666u & ~mask;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(text.substr(from, at - from));
  // After the loop, from stands just past the last line end. Text that does not finish with CR LF
  // leaves it short of the size and fails here; empty text gives no lines and passes.
  EXPECT_EQ(from, text.size()) << "text after the last line end";
  return lines;
}

TEST(Hexout, BytesToLines) {
  // Each byte becomes one or two digits, so 00 01 0a 10 ff gives "0", "1", "a", "10", "ff". Lines
  // are counted in bytes, not characters: 79 bytes of 0xab make a line of 158 characters, 79 bytes
  // of 0x05 a line of 79.
  struct Case {
    const char* name;
    std::string bytes;
    std::string asc;
  } cases[] = {
      {"no leading zeros", std::string("\x00\x01\x0a\x10\xff", 5), "01a10ff\r\n"},
      {"AT CR LF", "AT\r\n", "4154da\r\n"},
      {"three zeros", std::string(3, '\0'), "000\r\n"},
      {"Ctrl-Z and CR are bytes like any other", "\x1a\r\x1a\n", "1ad1aa\r\n"},
      {"79 bytes, one line", std::string(79, '\xab'), repeat("ab", 79) + "\r\n"},
      {"80 bytes, two lines", std::string(80, '\x05'), std::string(79, '5') + "\r\n5\r\n"},
      {"158 bytes, two full lines", std::string(158, '\x0c'), std::string(79, 'c') + "\r\n" + std::string(79, 'c') + "\r\n"},
      {"empty file, empty text", "", ""},
  };
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file("cap.bin"), c.bytes);
    RunResult r = runHexout(d, {"cap.bin"});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(readFile(d.file("cap.asc")), c.asc) << c.name;
    // The whole folder is compared, so a temporary file left behind would fail the case as surely
    // as a missing cap.asc.
    EXPECT_EQ(listing(d), (std::vector<std::string>{"cap.asc", "cap.bin"})) << c.name;
    EXPECT_EQ(readFile(d.file("cap.bin")), c.bytes) << c.name;
  }
}

TEST(Hexout, EightyBytesZeroToSeventyNine) {
  std::string bytes;
  for (int i = 0; i < 80; i++) bytes += static_cast<char>(i);
  TempDir d;
  writeFile(d.file("seq.bin"), bytes);
  ASSERT_EQ(runHexout(d, {"seq.bin"}).out, "");
  std::vector<std::string> lines = linesOf(readFile(d.file("seq.asc")));
  ASSERT_EQ(lines.size(), 2u);
  // Bytes 0 to 15 take one digit each and the other 63 of the line take two: 16 + 126 = 142. The
  // line's last four characters are therefore bytes 77 and 78, and byte 79 stands alone on the
  // second line.
  EXPECT_EQ(lines[0].size(), 142u);
  EXPECT_EQ(lines[0].substr(0, 22), "0123456789abcdef101112");
  EXPECT_EQ(lines[0].substr(138), "4d4e");
  EXPECT_EQ(lines[1], "4f");
}

TEST(Hexout, LargestCapture) {
  std::string bytes = randomBytes(60000, 4);
  TempDir d;
  writeFile(d.file("full.bin"), bytes);
  RunResult r = runHexout(d, {"full.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  std::string asc = readFile(d.file("full.asc"));
  EXPECT_EQ(asc, ascOf(bytes));
  std::vector<std::string> lines = linesOf(asc);
  // 759 full lines take 59961 bytes and leave 39 for the last one, which makes 760 lines. Those 39
  // bytes fit on one line, so ascOf of them alone must equal the last line.
  ASSERT_EQ(lines.size(), 760u);
  EXPECT_EQ(lines.back() + "\r\n", ascOf(bytes.substr(60000 - 39)));
}

TEST(Hexout, TooBigLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    unsigned long long size;
  } cases[] = {
      {"one byte over", 60001},
      // Taken as its low 32 bits this length would be 10 bytes.
      {"4 GiB and 10 bytes", (1ull << 32) + 10},
  };
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file("big.bin"), "");
    ASSERT_EQ(truncate(d.file("big.bin").c_str(), static_cast<off_t>(c.size)), 0) << c.name;
    // (A test built with a 32-bit off_t would have made it 10 bytes long.)
    ASSERT_EQ(fileSize(d.file("big.bin")), c.size) << c.name;
    writeFile(d.file("big.asc"), "old text\r\n");
    RunResult r = runHexout(d, {"big.bin"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, tooBigMessage) << c.name;
    EXPECT_EQ(r.err, "hexout: big.bin: " + std::to_string(c.size) + " bytes, more than the 60000 hexout takes\n")
        << c.name;
    EXPECT_EQ(readFile(d.file("big.asc")), "old text\r\n") << c.name;
    EXPECT_EQ(listing(d), (std::vector<std::string>{"big.asc", "big.bin"})) << c.name;
  }
  TempDir d;
  writeFile(d.file("none.bin"), std::string(60001, '\x11'));
  RunResult r = runHexout(d, {"none.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, tooBigMessage);
  EXPECT_EQ(r.err, "hexout: none.bin: 60001 bytes, more than the 60000 hexout takes\n");
  EXPECT_EQ(listing(d), std::vector<std::string>{"none.bin"});
}

// The names sercap writes, any the system opens: the last four characters
// are ".bin" in any case, and name.asc is the same name with those four made
// ".asc". The name as given is opened; where that is not there and the name
// lower-cased (A to Z) is, that one, as on DOS, so old scripts keep working.
// (The DOS tool lower-cased every name and kept DOS's 8.3 rule: a base name
// of 1 to 8 characters, after a backslash only.)
TEST(Hexout, Names) {
  const std::string base40(40, 'c');
  const std::string folder200 = std::string(200, 'f');
  struct Case {
    const char* name;
    std::string arg;     // "@" stands for the test's folder, an absolute path
    std::string onDisk;  // the input file the test makes (folders included), or ""
    std::string out;     // what hexout prints
    std::string asc;     // the file it writes, or "" for none
    std::string why;     // what it says on standard error after "hexout: ", or "" for nothing
  } cases[] = {
      {"an absolute path", "@/captures/board.bin", "captures/board.bin", "", "captures/board.asc", ""},
      {"a relative path", "captures/board.bin", "captures/board.bin", "", "captures/board.asc", ""},
      {"up and down again", "captures/../captures/./b.bin", "captures/b.bin", "", "captures/b.asc", ""},
      {"a 40-character base", base40 + ".bin", base40 + ".bin", "", base40 + ".asc", ""},
      {"a session name", "session_2024-05-01.bin", "session_2024-05-01.bin", "", "session_2024-05-01.asc", ""},
      {"a long folder", folder200 + "/" + folder200 + "/x.bin", folder200 + "/" + folder200 + "/x.bin", "",
       folder200 + "/" + folder200 + "/x.asc", ""},
      {"Board.BIN as given", "Board.BIN", "Board.BIN", "", "Board.asc", ""},
      {"as given, beside its lower case", "Board.BIN", "Board.BIN", "", "Board.asc", ""},
      {"BOARD.BIN falls back to board.bin", "BOARD.BIN", "board.bin", "", "board.asc", ""},
      {"folders fall back too", "CAPS/Z.BIN", "caps/z.bin", "", "caps/z.asc", ""},
      {"no fallback to another case", "Dump.Bin", "DUMP.BIN", openMessage("Dump.Bin"), "",
       "Dump.Bin: No such file or directory"},
      {"only A to Z are lowered", "\x80\x81.BIN", "\x80\x81.bin", "", "\x80\x81.asc", ""},
      {"A and Z, the ends of the range", "AZ.BIN", "az.bin", "", "az.asc", ""},
      {"@ and [, beside the range, stay", "@[.BIN", "@[.bin", "", "@[.asc", ""},
      {"a folder with .bin in its name", "old.bin/x.bin", "old.bin/x.bin", "", "old.bin/x.asc", ""},
      {".bin twice", "x.bin.bin", "x.bin.bin", "", "x.bin.asc", ""},
      {"a backslash is a name's own byte", "c:\\capture\\session12.bin", "c:\\capture\\session12.bin", "",
       "c:\\capture\\session12.asc", ""},
      {".bin alone", ".bin", ".bin", "", ".asc", ""},
      {"text after .bin", "x.binx", "x.binx", nameMessage, "", "x.binx: the name must end in .bin"},
      {"no .bin", "x", "x", nameMessage, "", "x: the name must end in .bin"},
      {"a folder named .bin", "dir.bin", "dir.bin/x", openMessage("dir.bin"), "", "dir.bin: is a folder, not a file"},
      {"no such file", "none.bin", "", openMessage("none.bin"), "", "none.bin: No such file or directory"},
      {"no such folder", "none/x.bin", "", openMessage("none/x.bin"), "", "none/x.bin: No such file or directory"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::vector<std::string> before;
    if (!c.onDisk.empty()) {
      fs::create_directories(fs::path(d.file(c.onDisk)).parent_path());
      writeFile(d.file(c.onDisk), "\x01\xff");
      before = listing(d);
    }
    auto placed = [&](std::string t) {
      if (t.rfind("@/", 0) == 0) t = d.path + t.substr(1);
      return t;
    };
    RunResult r = runHexout(d, {placed(c.arg)});
    EXPECT_EQ(r.status, c.asc.empty() ? 1 : 0);
    EXPECT_EQ(r.out, placed(c.out));
    EXPECT_EQ(r.err, c.why.empty() ? "" : "hexout: " + c.why + "\n");
    std::vector<std::string> expected = before;
    if (!c.asc.empty()) {
      expected.push_back(c.asc);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(readFile(d.file(c.asc)), "1ff\r\n");
    }
    EXPECT_EQ(listing(d), expected);
  }
}

// Up to the longest name the system takes (a path of 4095 characters): the
// longest whose name.asc.tmp, the new text while it is written, is one too
// is converted; one longer than any is refused with the system's reason,
// and nothing is opened.
TEST(Hexout, NamesUpToTheSystemsLimit) {
  TempDir d;
  // Folders of 250 characters, and a short name after them.
  std::string path = d.path;
  while (path.size() + 251 + 10 < 4091) {
    path += "/" + std::string(250, 'p');
    ASSERT_TRUE(fs::create_directory(path));
  }
  std::string longest = path + "/" + std::string(4091 - path.size() - 1 - 4, 'x') + ".bin";
  ASSERT_EQ(longest.size(), 4091u);
  writeFile(longest, "\x0f");
  RunResult r = runHexout(d, {longest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(longest.substr(0, longest.size() - 4) + ".asc"), "f\r\n");
  std::string tooLong = path + "/" + std::string(4096 - path.size() - 1 - 4, 'x') + ".bin";
  r = runHexout(d, {tooLong});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, openMessage(tooLong));
  EXPECT_EQ(r.err, "hexout: File name too long\n");
}

// A name whose .asc fits in a name's last part (NAME_MAX, 255) is converted
// even where NAME.asc.tmp would not fit: the temporary is then a shorter
// name beside it, and gone at the end; a killed run's is deleted by the
// next run (Hexout.KillAtEverySystemCall has such a name too).
TEST(Hexout, LongestLastPartsOfAName) {
  for (size_t length : {251, 252, 253, 255}) {
    SCOPED_TRACE(length);
    TempDir d;
    std::string bin = std::string(length - 4, 'n') + ".bin", asc = bin.substr(0, length - 4) + ".asc";
    writeFile(d.file(bin), "\x0f");
    RunResult r = runHexout(d, {bin});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(d.file(asc)), "f\r\n");
    std::vector<std::string> both = {asc, bin};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(listing(d), both);
  }
}

TEST(Hexout, UsageText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string why;  // standard error
  } cases[] = {
      {"no argument", {}, "hexout: no file name given: hexout name.bin\n"},
      {"two arguments", {"a.bin", "b.bin"}, "hexout: one file name only, more were given\n"},
      {"an empty argument", {""}, "hexout: the file name is empty\n"},
  };
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file("a.bin"), "A");
    RunResult r = runHexout(d, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, usageText) << c.name;
    EXPECT_EQ(r.err, c.why) << c.name;
    EXPECT_EQ(listing(d), std::vector<std::string>{"a.bin"}) << c.name;
  }
}

TEST(Hexout, ReplacesAnOldAscKeepingItsMode) {
  TempDir d;
  writeFile(d.file("cap.bin"), "\x10\x20");
  // The old text is longer than the new "1020", so writing over it in place without cutting it
  // would leave a tail that the comparison below finds.
  writeFile(d.file("cap.asc"), "an older conversion, longer than the new one\r\n");
  chmod(d.file("cap.asc").c_str(), 0640);
  RunResult r = runHexout(d, {"cap.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(d.file("cap.asc")), "1020\r\n");
  EXPECT_EQ(fileMode(d.file("cap.asc")), 0640u);
  EXPECT_EQ(listing(d), (std::vector<std::string>{"cap.asc", "cap.bin"}));
}

// A capture and an old .asc dated 2040 and 2200, beyond what a 32-bit
// time_t holds: converted, and a failed run leaves the old .asc, its date too.
TEST(Hexout, LateDates) {
  for (long long date : {2208988800LL, 7258118400LL}) {
    TempDir d;
    writeFile(d.file("cap.bin"), "\x10\x20");
    writeFile(d.file("cap.asc"), "old text\r\n");
    setDate(d.file("cap.bin"), date);
    setDate(d.file("cap.asc"), date);
    RunResult r = runHexout(d, {"cap.bin"}, 1);
    EXPECT_EQ(r.status, 1) << date;
    EXPECT_EQ(r.out, writeMessage("cap.asc")) << date;
    EXPECT_EQ(readFile(d.file("cap.asc")), "old text\r\n") << date;
    EXPECT_EQ(dateOf(d.file("cap.asc")), date);
    r = runHexout(d, {"cap.bin"});
    EXPECT_EQ(r.status, 0) << date << ": " << r.err;
    EXPECT_EQ(readFile(d.file("cap.asc")), "1020\r\n") << date;
    EXPECT_EQ(listing(d), (std::vector<std::string>{"cap.asc", "cap.bin"})) << date;
  }
}

TEST(Hexout, NewAscGetsTheModeOfANewFile) {
  TempDir d;
  writeFile(d.file("cap.bin"), "\x10");
  runHexout(d, {"cap.bin"});
  EXPECT_EQ(fileMode(d.file("cap.asc")), newFileMode());
}

// As a user's shell runs it, SIGXFSZ not ignored: a file-size limit is a
// write error, and the next plain run converts.
TEST(Hexout, FailedWriteLeavesTheOldAsc) {
  struct Case {
    const char* name;
    bool oldAsc;
    long fileSizeLimit;
  } cases[] = {
      {"old .asc kept", true, 1000},
      {"no .asc made", false, 1000},
      {"nothing written at all", true, 0},
      {"ulimit -f 1", true, 1024},
  };
  const std::string bytes = randomBytes(60000, 7);
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file("cap.bin"), bytes);
    if (c.oldAsc) writeFile(d.file("cap.asc"), "old text\r\n");
    RunResult r = runHexout(d, {"cap.bin"}, c.fileSizeLimit);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, writeMessage("cap.asc")) << c.name;
    EXPECT_EQ(r.err, "hexout: cap.asc: File too large (the file is as it was)\n") << c.name;
    if (c.oldAsc) {
      EXPECT_EQ(readFile(d.file("cap.asc")), "old text\r\n") << c.name;
      EXPECT_EQ(listing(d), (std::vector<std::string>{"cap.asc", "cap.bin"})) << c.name;
    } else {
      EXPECT_EQ(listing(d), std::vector<std::string>{"cap.bin"}) << c.name;
    }
    EXPECT_EQ(runHexout(d, {"cap.bin"}).out, "") << c.name;
    EXPECT_EQ(readFile(d.file("cap.asc")), ascOf(bytes)) << c.name;
    EXPECT_EQ(listing(d), (std::vector<std::string>{"cap.asc", "cap.bin"})) << c.name;
  }
}

// What stands at name.asc: a regular file or a symbolic link gives way to the
// new text (what a link names is left alone); anything else is not replaced,
// and the name is reported as one that cannot be opened.
TEST(Hexout, WhatStandsAtTheAsc) {
  struct Case {
    const char* name;
    void (*make)(const TempDir&);
    std::string out;
    std::vector<std::string> after;
    std::string why;  // standard error
  } cases[] = {
      {"folder",
       [](const TempDir& d) {
         fs::create_directory(d.file("cap.asc"));
         writeFile(d.file("cap.asc/keep"), "k");
       },
       openMessage("cap.asc"),
       {"cap.asc", "cap.asc/keep", "cap.bin"},
       "hexout: cap.asc: is a folder, not a file\n"},
      {"FIFO",
       [](const TempDir& d) { ASSERT_EQ(mkfifo(d.file("cap.asc").c_str(), 0644), 0); },
       openMessage("cap.asc"),
       {"cap.asc", "cap.bin"},
       "hexout: cap.asc: is a FIFO, not a regular file\n"},
      {"link to a file",
       [](const TempDir& d) {
         writeFile(d.file("other"), "other text");
         ASSERT_EQ(symlink("other", d.file("cap.asc").c_str()), 0);
       },
       "",
       {"cap.asc", "cap.bin", "other"},
       ""},
      {"link to a folder",
       [](const TempDir& d) {
         fs::create_directory(d.file("dir"));
         ASSERT_EQ(symlink("dir", d.file("cap.asc").c_str()), 0);
       },
       "",
       {"cap.asc", "cap.bin", "dir"},
       ""},
      {"dangling link",
       [](const TempDir& d) { ASSERT_EQ(symlink("nowhere", d.file("cap.asc").c_str()), 0); },
       "",
       {"cap.asc", "cap.bin"},
       ""},
  };
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file("cap.bin"), "\x01");
    c.make(d);
    FolderState before = folderState(d.path);
    RunOptions o;
    o.args = {"cap.bin"};
    o.timeout = 10;
    RunResult r = runProgram(suiteBin("hexout"), d.path, o);
    EXPECT_EQ(r.status, c.out.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.why) << c.name;
    EXPECT_EQ(listing(d), c.after) << c.name;
    // Nothing else changed; only a file or a link at cap.asc was replaced.
    FolderState now = folderState(d.path);
    for (auto& e : before) {
      if (e.path == "cap.asc" && c.out.empty()) continue;
      EXPECT_NE(std::find(now.begin(), now.end(), e), now.end()) << c.name << ": " << e.path << " changed";
    }
    if (c.out.empty()) {
      EXPECT_FALSE(fs::is_symlink(d.file("cap.asc"))) << c.name;
      EXPECT_EQ(readFile(d.file("cap.asc")), "1\r\n") << c.name;
    }
  }
}

// The temporary file is written through the descriptor that created it,
// exclusively: it is never opened again by its name (through which a link
// put there meanwhile would lead the text elsewhere), nor its mode changed
// by that name. It is created the runner's alone (0600); the old file's
// bits come through its descriptor, after its owner and ACL.
TEST(Hexout, TemporaryIsOpenedOnlyAtItsCreation) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir d, logs;
  writeFile(d.file("cap.bin"), "\x10\x20");
  writeFile(d.file("cap.asc"), "old\r\n");
  chmod(d.file("cap.asc").c_str(), 0640);
  RunOptions o;
  o.args = {"cap.bin"};
  StraceRun s = straceArgs(suiteBin("hexout"), o, {"-e", "trace=%file,%desc"}, logs.file("trace"));
  EXPECT_EQ(runProgram(s.program, d.path, s.opt).out, "");
  EXPECT_EQ(readFile(d.file("cap.asc")), "1020\r\n");
  EXPECT_EQ(fileMode(d.file("cap.asc")), 0640u);
  std::string trace = readFile(logs.file("trace"));
  int opens = 0;
  for (size_t at = 0, end; at < trace.size(); at = end + 1) {
    end = trace.find('\n', at);
    std::string line = trace.substr(at, end - at);
    if (line.find("\"cap.asc.tmp\"") == std::string::npos) continue;
    if (line.find("open") != std::string::npos) {
      opens++;
      EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
      EXPECT_NE(line.find("0600"), std::string::npos) << line;
    }
    EXPECT_EQ(line.find("chmod"), std::string::npos) << line;
  }
  EXPECT_EQ(opens, 1) << trace;
  EXPECT_TRUE(std::regex_search(trace, std::regex("fchmod\\([0-9]+, 0640\\) += 0"))) << "its bits through the descriptor: " << trace;
}

// A sync that fails (injected, EIO): of the new text, which then never takes
// the old one's place; of the folder after the rename, when the new text
// is there whole but its name may not outlive a power cut (hexout keeps no
// copy of the old text to give its name back to). Status 1 and the reason
// either way.
TEST(Hexout, ASyncThatFailsIsAFailedRun) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::string bytes = "\xab\x01";
  struct Case {
    const char* name;
    bool oldAsc;
    const char* inject;
    const char* reason;
    bool newText;  // cap.asc then holds the new text; else as it was
  } cases[] = {
      {"the new text's sync", true, "inject=fsync,fdatasync:error=EIO:when=1", "the file is as it was", false},
      {"the new text's sync, a first conversion", false, "inject=fsync,fdatasync:error=EIO:when=1",
       "the file is as it was", false},
      {"the folder's sync after the rename", true, "inject=fsync:error=EIO:when=2",
       "the new text may not outlive a power cut", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    writeFile(d.file("cap.bin"), bytes);
    if (c.oldAsc) writeFile(d.file("cap.asc"), "old\r\n");
    FolderState expected = folderState(d.path);
    if (c.newText) expected[0].bytes = ascOf(bytes);
    RunOptions o;
    o.args = {"cap.bin"};
    StraceRun s = straceArgs(suiteBin("hexout"), o, {"-e", c.inject});
    RunResult r = runProgram(s.program, d.path, s.opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, writeMessage("cap.asc"));
    EXPECT_EQ(r.err, std::string("hexout: cap.asc: Input/output error (") + c.reason + ")\n");
    EXPECT_EQ(folderState(d.path), expected);
  }
}

#if !SANITIZED_BUILD
// Each system call made to fail in turn: a run that fails says what failed
// and keeps the old .asc (or the new one whole, when only the folder's sync
// failed); one that goes on ends with the new .asc.
TEST(Hexout, EveryFailureSaysWhatFailed) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::string bytes = randomBytes(300, 14);
  RunOptions o;
  o.args = {"cap.bin"};
  expectEveryFailureSaysWhy(suiteBin("hexout"),
                            {
                                {"an old .asc replaced",
                                 [&](const TempDir& d) {
                                   writeFile(d.file("cap.bin"), bytes);
                                   writeFile(d.file("cap.asc"), "old text\r\n");
                                 }},
                                {"a first conversion", [&](const TempDir& d) { writeFile(d.file("cap.bin"), bytes); }},
                            },
                            "cap.asc", ascOf(bytes), true, o);
}
#endif

// Killed at any system call, then run again: the folder is as one clean run
// leaves it, a killed run's temporary file gone.
TEST(Hexout, KillAtEverySystemCall) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::string bytes = randomBytes(300, 11);
  RunOptions o;
  o.args = {"cap.bin"};
  expectKillTables(suiteBin("hexout"),
                   {
                       {"an old .asc, and what a killed run leaves",
                        [&](const TempDir& d) {
                          writeFile(d.file("cap.bin"), bytes);
                          writeFile(d.file("cap.asc"), "old text\r\n");
                          chmod(d.file("cap.asc").c_str(), 0640);
                          writeFile(d.file("cap.asc.tmp"), "stale new text");
                        }},
                       {"a first conversion", [&](const TempDir& d) { writeFile(d.file("cap.bin"), bytes); }},
                       {"an old .asc of another owner, with an ACL and attributes",
                        [&](const TempDir& d) {
                          writeFile(d.file("cap.bin"), bytes);
                          writeFile(d.file("cap.asc"), "old text\r\n");
                          if (geteuid() == 0 && chown(d.file("cap.asc").c_str(), ownerUid, teamGid) != 0)
                            throw std::runtime_error("chown");
                          setAttribute(d.file("cap.asc"), "user.origin", "the team's");
                          setAttribute(d.file("cap.asc"), "system.posix_acl_access",
                                       aclBytes({{0x01, 6, 0}, {0x02, 6, 4321}, {0x04, 4, 0}, {0x10, 6, 0}, {0x20, 4, 0}}));
                        }},
                       {"the folder found taken at first: said, then waited for",
                        [&](const TempDir& d) {
                          writeFile(d.file("cap.bin"), bytes);
                          writeFile(d.file("cap.asc"), "old text\r\n");
                        },
                        {"-e", "inject=flock:error=EAGAIN:when=1"}},
                       {"refused: cap.asc a link to its temporary file",
                        [&](const TempDir& d) {
                          writeFile(d.file("cap.bin"), bytes);
                          writeFile(d.file("cap.asc.tmp"), "the only copy\r\n");
                          if (symlink("cap.asc.tmp", d.file("cap.asc").c_str()) != 0)
                            throw std::runtime_error("symlink");
                        }},
                   },
                   o);
  // A name whose NAME.asc.tmp would be longer than a name may be.
  const std::string longBin = std::string(251, 'n') + ".bin";
  o.args = {longBin};
  expectKillTables(suiteBin("hexout"),
                   {{"an old .asc of a name of 255 characters",
                     [&](const TempDir& d) {
                       writeFile(d.file(longBin), bytes);
                       writeFile(d.file(longBin.substr(0, 251) + ".asc"), "old text\r\n");
                     }}},
                   o);
}

// Two conversions of one capture at once: the second waits for the first.
TEST(Hexout, TwoRunsAtOnce) {
  const std::string bytes = randomBytes(3000, 12);
  RunOptions o;
  o.args = {"cap.bin"};
  // Both runs convert the same capture, so the folder expected after them is that of a single run:
  // the input, one full cap.asc and no temporary file.
  expectRaces(
      suiteBin("hexout"), [&](const TempDir& d) { writeFile(d.file("cap.bin"), bytes); }, 300, "",
      {{"cap.asc", 'f', newFileMode(), ascOf(bytes)}, {"cap.bin", 'f', newFileMode(), bytes}}, o);
}

// One run stopped while it holds the folder, a second started meanwhile.
TEST(Hexout, SecondRunWaitsForTheFirst) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  RunOptions o;
  o.args = {"cap.bin"};
  expectSecondRunWaits(
      suiteBin("hexout"),
      [](const TempDir& d) {
        writeFile(d.file("cap.bin"), "\xab");
        writeFile(d.file("cap.asc"), "old\r\n");
      },
      {
          {"write", SYS_write, 1, "writing the new text"},
          {renameCall.name, renameCall.number, 1, "renaming it over cap.asc"},
      },
      "", {{"cap.asc", 'f', newFileMode(), "ab\r\n"}, {"cap.bin", 'f', newFileMode(), "\xab"}}, o);
}

// What a power cut cannot undo, in the order of the calls: the new .asc on
// the disk before its rename, the rename on it before the run ends.
TEST(Hexout, NewAscThenItsNameOnTheDisk) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  RunOptions o;
  o.args = {"cap.bin"};
  expectDurableOrder(suiteBin("hexout"),
                     {
                         {"a first .asc", [](const TempDir& d) { writeFile(d.file("cap.bin"), "\xab\x01"); }},
                         {"an old .asc replaced",
                          [](const TempDir& d) {
                            writeFile(d.file("cap.bin"), "\xab\x01");
                            writeFile(d.file("cap.asc"), "old\r\n");
                          }},
                     },
                     "cap.asc", o);
}

TEST(Hexout, InputThatIsNoFile) {
  struct Case {
    const char* name;
    std::string arg;
    void (*make)(const TempDir&);
    std::string why;  // standard error, after "hexout: "
  } cases[] = {
      {"missing", "MISSING.BIN", [](const TempDir&) {}, "MISSING.BIN: No such file or directory"},
      {"folder", "dir.bin", [](const TempDir& d) { fs::create_directory(d.file("dir.bin")); },
       "dir.bin: is a folder, not a file"},
      // Nobody writes to it: opening it must not wait for a writer.
      {"FIFO", "fifo.bin", [](const TempDir& d) { ASSERT_EQ(mkfifo(d.file("fifo.bin").c_str(), 0644), 0); },
       "fifo.bin: is a FIFO, not a regular file"},
      {"link to /dev/null", "null.bin",
       [](const TempDir& d) { ASSERT_EQ(symlink("/dev/null", d.file("null.bin").c_str()), 0); },
       "null.bin: is a character device, not a regular file"},
      {"socket", "sock.bin",
       [](const TempDir& d) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::string path = d.file("sock.bin");
         ASSERT_LT(path.size(), sizeof a.sun_path);
         memcpy(a.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         close(fd);
       },
       "sock.bin: is a socket, not a regular file"},
      {"dangling link", "gone.bin", [](const TempDir& d) { ASSERT_EQ(symlink("nowhere", d.file("gone.bin").c_str()), 0); },
       "gone.bin: No such file or directory"},
  };
  for (auto& c : cases) {
    TempDir d;
    c.make(d);
    std::vector<std::string> before = listing(d);
    RunOptions o;
    o.args = {c.arg};
    o.timeout = 10;
    RunResult r = runProgram(suiteBin("hexout"), d.path, o);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, openMessage(c.arg)) << c.name;
    EXPECT_EQ(r.err, "hexout: " + c.why + "\n") << c.name;
    EXPECT_EQ(listing(d), before) << c.name;
  }
}

TEST(Hexout, ShortReadIsAReadError) {
  // A file of the kernel's that states a length of a page and holds less.
  const char* source = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(source, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > 60000 ||
      readFile(source).size() == static_cast<size_t>(st.st_size))
    GTEST_SKIP() << source << " is not a file shorter than its stated length here";
  TempDir d;
  ASSERT_EQ(symlink(source, d.file("cpu.bin").c_str()), 0);
  RunResult r = runHexout(d, {"cpu.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, readMessage("cpu.bin"));
  EXPECT_EQ(r.err, "hexout: cpu.bin: shorter than its length said: it changed while it was read\n");
  EXPECT_EQ(listing(d), std::vector<std::string>{"cpu.bin"});
}

// An old .asc of the team's keeps its owner, group, ACL and attributes.
TEST(Hexout, KeepsTheOldAscsStanding) {
  if (std::string why = otherUsersMissing(suiteBin("hexout")); !why.empty()) GTEST_SKIP() << why;
  TempDir d;
  writeFile(d.file("cap.bin"), "\x10\x20");
  writeFile(d.file("cap.asc"), "old\r\n");
  ASSERT_EQ(chown(d.file("cap.asc").c_str(), ownerUid, teamGid), 0);
  ASSERT_TRUE(setAttribute(d.file("cap.asc"), "user.origin", "the team's"));
  ASSERT_TRUE(setAttribute(d.file("cap.asc"), "system.posix_acl_access",
                           aclBytes({{0x01, 6, 0}, {0x02, 6, 4321}, {0x04, 4, 0}, {0x10, 6, 0}, {0x20, 4, 0}})));
  // The standing is read after owner, attribute and ACL are all set, and compared as a whole with
  // that of the file that replaced it.
  Standing before = standingOf(d.file("cap.asc"));
  RunResult r = runHexout(d, {"cap.bin"});
  EXPECT_EQ(r.out, "");
  // An empty standard error is part of the promise: when all of the old file's standing could be
  // kept, there is nothing to tell the user.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(d.file("cap.asc")), "1020\r\n");
  EXPECT_EQ(standingOf(d.file("cap.asc")), before);
}

// While the new cap.asc is made, no one whom the old one keeps out can open
// it (and keep it open to read or write the text from then on).
TEST(Hexout, NewAscIsShutToOthersWhileItIsMade) {
  if (std::string why = otherUsersMissing(suiteBin("hexout")); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  auto putOld = [](const TempDir& d) {
    writeFile(d.file("cap.bin"), "\x10\x20");
    writeFile(d.file("cap.asc"), "old\r\n");
  };
  expectTemporaryShutToOthers(suiteBin("hexout"), {"cap.bin"}, "cap.asc", shutWindowCases(putOld, "cap.asc"));
}

// cap.asc a link to cap.asc.tmp, the only copy of an older conversion: that
// name is no leftover to delete.
TEST(Hexout, AscThatLinksToItsTemporary) {
  TempDir d;
  writeFile(d.file("cap.bin"), "\x10");
  writeFile(d.file("cap.asc.tmp"), "the only copy\r\n");
  ASSERT_EQ(symlink("cap.asc.tmp", d.file("cap.asc").c_str()), 0);
  std::vector<std::string> before = listing(d);
  RunResult r = runHexout(d, {"cap.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, openMessage("cap.asc"));
  EXPECT_EQ(r.err, "hexout: cap.asc: a symbolic link to cap.asc.tmp, a name this run would delete as left over\n");
  EXPECT_EQ(readFile(d.file("cap.asc.tmp")), "the only copy\r\n");
  EXPECT_EQ(listing(d), before);
}

// Another user's cap.asc in a sticky folder cannot be renamed over: refused
// before anything is written. The runner's own is replaced.
TEST(Hexout, RefusedWhereTheRenameCannotReplace) {
  if (std::string why = otherUsersMissing(suiteBin("hexout")); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    uid_t owner;
    std::string out, after, why;
  } cases[] = {
      {"another user's", ownerUid, openMessage("cap.asc"), "old\r\n",
       "hexout: cap.asc: Operation not permitted (its folder does not let this run put a new file in its place)\n"},
      {"the runner's", runnerUid, "", "10\r\n", ""},
  };
  for (auto& c : cases) {
    TempDir d;
    chmod(d.path.c_str(), 01777);
    writeFile(d.file("cap.bin"), "\x10");
    writeFile(d.file("cap.asc"), "old\r\n");
    ASSERT_EQ(chown(d.file("cap.asc").c_str(), c.owner, teamGid), 0);
    RunOptions o;
    o.args = {"cap.bin"};
    o.uid = runnerUid;
    o.groups = {runnerUid, teamGid};
    RunResult r = runProgram(suiteBin("hexout"), d.path, o);
    EXPECT_EQ(r.status, c.out.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.why) << c.name;
    EXPECT_EQ(readFile(d.file("cap.asc")), c.after) << c.name;
    EXPECT_EQ(listing(d), (std::vector<std::string>{"cap.asc", "cap.bin"})) << c.name;
  }
}

// Started without some of 0, 1, 2, as a member of the old .asc's group (so
// that a line comes on standard error while the new file is open): the new
// file holds the conversion alone.
TEST(Hexout, ClosedStandardStreams) {
  if (std::string why = otherUsersMissing(suiteBin("hexout")); !why.empty()) GTEST_SKIP() << why;
  // A new descriptor gets the lowest free number. If 1 or 2 is closed at the start, the new file
  // could take that number, and a message meant for the screen would be written into the
  // conversion.
  struct Case {
    const char* name;
    std::vector<int> closed;
  } cases[] = {
      {"no standard input", {0}},      {"no standard output", {1}},      {"no standard error", {2}},
      {"no output, no error", {1, 2}}, {"none of the three", {0, 1, 2}},
  };
  for (auto& c : cases) {
    TempDir d;
    // The runner is neither owner nor in a group known to match the folder's, so the folder is
    // opened to all. Without the sticky bit, write permission on it is enough to replace another
    // user's cap.asc.
    chmod(d.path.c_str(), 0777);
    writeFile(d.file("cap.bin"), "\x10\x20");
    writeFile(d.file("cap.asc"), "old\r\n");
    chmod(d.file("cap.asc").c_str(), 0664);
    ASSERT_EQ(chown(d.file("cap.asc").c_str(), ownerUid, teamGid), 0);
    RunOptions o;
    o.args = {"cap.bin"};
    o.uid = runnerUid;
    o.groups = {runnerUid, teamGid};
    o.closed = c.closed;
    RunResult r = runProgram(suiteBin("hexout"), d.path, o);
    EXPECT_EQ(r.status, 0) << c.name;
    // What the run printed is not compared, since the stream for it may be closed; the file's
    // exact text is what shows that no message got into it.
    EXPECT_EQ(readFile(d.file("cap.asc")), "1020\r\n") << c.name;
    EXPECT_EQ(listing(d), (std::vector<std::string>{"cap.asc", "cap.bin"})) << c.name;
  }
}

// Another program holds the folder: the run says so, once, and waits.
TEST(Hexout, SaysItWaitsForTheFolder) {
  RunOptions o;
  o.args = {"cap.bin"};
  expectSaysItWaits(
      suiteBin("hexout"), [](const TempDir& d) { writeFile(d.file("cap.bin"), "\xab"); }, "",
      {{"cap.asc", 'f', newFileMode(), "ab\r\n"}, {"cap.bin", 'f', newFileMode(), "\xab"}}, o);
}

// Only a user who may write the folder can make a run there wait.
TEST(Hexout, AReaderOfTheFolderCannotHoldItUp) {
  if (std::string why = otherUsersMissing(suiteBin("hexout")); !why.empty()) GTEST_SKIP() << why;
  RunOptions o;
  o.args = {"cap.bin"};
  expectReadersCannotHoldItUp(
      suiteBin("hexout"), [](const TempDir& d) { writeFile(d.file("cap.bin"), "\xab"); }, "",
      {{"cap.asc", 'f', newFileMode(), "ab\r\n"}, {"cap.bin", 'f', newFileMode(), "\xab"}}, o);
}

// A lock file another user planted in a sticky folder is named, with its
// owner and mode, as what refuses the run.
TEST(Hexout, ALockFileItMayNotOpenIsNamed) {
  if (std::string why = otherUsersMissing(suiteBin("hexout")); !why.empty()) GTEST_SKIP() << why;
  RunOptions o;
  o.args = {"cap.bin"};
  expectForeignLockFileIsNamed(
      suiteBin("hexout"), [](const TempDir& d) { writeFile(d.file("cap.bin"), "\xab"); }, "cap.asc",
      crlf(cp866("Ошибка открытия файла cap.asc\n")), o);
}

#if !SANITIZED_BUILD
// However little memory the system gives it, a run ends with the new .asc,
// or with the old one and the message of no memory (never the message that
// the file cannot be opened).
TEST(Hexout, LittleMemory) {
  const std::string bytes = randomBytes(2000, 13);
  RunOptions o;
  o.args = {"cap.bin"};
  auto setup = [&](const TempDir& d) {
    writeFile(d.file("cap.bin"), bytes);
    chmod(d.file("cap.bin").c_str(), 0644);
    writeFile(d.file("cap.asc"), "old\r\n");
    chmod(d.file("cap.asc").c_str(), 0644);
  };
  std::vector<LimitedRun> table = memoryTable(suiteBin("hexout"), setup, o);
  const std::string noMemory = crlf(cp866("Недостаточно памяти\n"));
  FolderState before{{"cap.asc", 'f', 0644, "old\r\n"}, {"cap.bin", 'f', 0644, bytes}};
  FolderState after{{"cap.asc", 'f', 0644, ascOf(bytes)}, {"cap.bin", 'f', 0644, bytes}};
  int told = 0;
  for (auto& t : table) {
    bool done = t.run.out == "" && t.after == after;
    bool refused = t.run.out == noMemory && t.after == before && t.run.status == 1 &&
                   t.run.err.find(": no memory for ") != std::string::npos;
    bool notStarted = t.run.out == "" && t.after == before && t.run.status != 0 && t.run.status < 128;
    EXPECT_TRUE(done || refused || notStarted)
        << "limit " << t.limit << ": printed \"" << t.run.out << "\" (status " << t.run.status << ")\n"
        << describe(t.after);
    told += refused;
  }
  EXPECT_GT(told, 0) << "no limit gave the message of no memory";
}
#endif

}  // namespace
