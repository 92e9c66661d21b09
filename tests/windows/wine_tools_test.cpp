// relgen, tonepatch and hexout for Windows, run under Wine side by side with
// the Linux build of the same sources: for each case both run in a folder of
// their own filled alike, and must print the same bytes, end with the same
// status and leave the same files, byte for byte.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "wine.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // what the folder holds before
  std::vector<std::string> args;
};

std::map<std::string, std::string> contents(const TempDir& d) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::directory_iterator(d.path)) files[e.path().filename().string()] = readFile(e.path().string());
  return files;
}

void sameAsOnLinux(const char* program, const Case& c) {
  SCOPED_TRACE(std::string(program) + ": " + c.name);
  TempDir onLinux, onWindows;
  for (auto& [name, bytes] : c.files) {
    writeFile(onLinux.file(name), bytes);
    writeFile(onWindows.file(name), bytes);
  }
  RunOptions o;
  o.args = c.args;
  RunResult want = runProgram(suiteBin(program), onLinux.path, o);
  RunResult got = wineRun(program, onWindows.path, o);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(contents(onWindows), contents(onLinux));
}

std::string sample(const char* name) { return readFile(std::string(SAMPLES_DIR) + "/" + name); }

std::string withoutCr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

std::string bytesFrom(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  return s;
}

class WineTools : public WineTest {};

// On a console the messages' code page 866 bytes go out as they are, and the
// console, put into code page 866 by the program, shows them as the letters
// they are: here Wine's console, which draws them in UTF-8 on its terminal.
TEST_F(WineTools, ConsoleShowsCodePage866) {
  TempDir d;
  Spawn s;
  wineSpawn(s, "hexout", d.path, {});
  EXPECT_EQ(finish(s), 0);
  // The console draws with escape sequences of its own; the letters of each
  // word come together.
  std::string letters;
  for (size_t i = 0; i < s.screen.size(); i++) {
    if (s.screen[i] != '\x1b') {
      letters += s.screen[i];
      continue;
    }
    if (i + 1 < s.screen.size() && s.screen[i + 1] == '[')
      for (i += 2; i < s.screen.size() && !(s.screen[i] >= 0x40 && s.screen[i] <= 0x7E); i++) {
      }
  }
  for (const char* word : {"Преобразование", "двоичного", "текстовый", "название", "входного"})
    EXPECT_NE(letters.find(word), std::string::npos) << word << " in " << testing::PrintToString(s.screen);
}

TEST_F(WineTools, Relgen) {
  const std::string text = sample("relgen.asm");
  const Case cases[] = {
      {"the sample", {{"relgen.asm", text}}, {}},
      {"the sample with LF line ends", {{"relgen.asm", withoutCr(text)}}, {}},
      {"text after a Ctrl-Z", {{"relgen.asm", "; h\r\n\tdb 1\r\n\x1a; junk\r\n"}}, {}},
      {"CR bytes without an LF", {{"relgen.asm", "; a\rb\r\r\nTAB:\r\r\n\tdb 1\r\n"}}, {}},
      {"a stale backup and temporary file", {{"relgen.asm", text}, {"relgen.bak", "old"}, {"relgen.asm.tmp", "x"}}, {}},
      {"no table start", {{"relgen.asm", "; only\r\n; comments\r\n"}}, {}},
      {"no relgen.asm", {}, {}},
  };
  for (const Case& c : cases) sameAsOnLinux("relgen", c);
}

TEST_F(WineTools, Tonepatch) {
  const std::string text = sample("exchsimu.asm");
  const Case cases[] = {
      {"the sample", {{"exchsimu.asm", text}}, {}},
      {"the sample with LF line ends", {{"exchsimu.asm", withoutCr(text)}}, {}},
      {"the sample cut short", {{"exchsimu.asm", text.substr(0, text.size() / 2)}}, {}},
      {"the sample with a lone CR in a comment", {{"exchsimu.asm", "; x\ry\r\n" + text}}, {}},
      {"an old backup", {{"exchsimu.asm", text}, {"exchsimu.bak", "old"}}, {}},
      {"no exchsimu.asm", {}, {}},
  };
  for (const Case& c : cases) sameAsOnLinux("tonepatch", c);
}

TEST_F(WineTools, Hexout) {
  const Case cases[] = {
      {"no argument", {}, {}},
      {"two arguments", {{"x.bin", "ab"}}, {"x.bin", "y.bin"}},
      {"a few bytes", {{"x.bin", std::string("\x00\x01\x0a\x10\xff", 5)}}, {"x.bin"}},
      {"an empty capture", {{"x.bin", ""}}, {"x.bin"}},
      {"three lines and a bit", {{"x.bin", bytesFrom(250, 3)}}, {"x.bin"}},
      {"the largest capture", {{"big.bin", bytesFrom(60000, 5)}}, {"big.bin"}},
      {"one byte too many", {{"big.bin", bytesFrom(60001, 5)}}, {"big.bin"}},
      {"a name in capitals", {{"dump.bin", "AT\r\n"}}, {"DUMP.BIN"}},
      {"an old .asc replaced", {{"x.bin", "\x01\x02"}, {"x.asc", "old text\r\n"}}, {"x.bin"}},
      {"a stale temporary file", {{"x.bin", "\x01"}, {"x.asc.tmp", "half"}}, {"x.bin"}},
      {"not a .bin", {{"x.binx", "a"}}, {"x.binx"}},
      {"no such file", {}, {"none.bin"}},
  };
  for (const Case& c : cases) sameAsOnLinux("hexout", c);
}

// Two runs at once in one folder: the second waits for the first (the
// folder's mutex) and then does the same once more, which gives the same
// file, and nothing else is left.
TEST_F(WineTools, TwoRunsAtOnce) {
  const std::string text = sample("relgen.asm");
  TempDir onLinux;
  writeFile(onLinux.file("relgen.asm"), text);
  RunResult want = runProgram(suiteBin("relgen"), onLinux.path);
  const int races = 10;
  for (int i = 0; i < races; i++) {
    TempDir d;
    writeFile(d.file("relgen.asm"), text);
    std::vector<RunResult> got = wineTogether("relgen", 2, d.path);
    for (const RunResult& r : got) EXPECT_EQ(r.out, want.out) << "race " << i;
    EXPECT_EQ(contents(d), contents(onLinux)) << "race " << i;
  }
}

// A read-only file is rewritten and stays read-only, as on Linux.
TEST_F(WineTools, ReadOnlyFileStaysReadOnly) {
  const std::string text = sample("relgen.asm");
  TempDir onLinux, onWindows;
  for (const TempDir* d : {&onLinux, &onWindows}) {
    writeFile(d->file("relgen.asm"), text);
    chmod(d->file("relgen.asm").c_str(), 0444);
  }
  RunResult want = runProgram(suiteBin("relgen"), onLinux.path);
  RunResult got = wineRun("relgen", onWindows.path);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(contents(onWindows), contents(onLinux));
  EXPECT_EQ(fileMode(onWindows.file("relgen.asm")) & 0222, 0u);
}

}  // namespace
