// relgen, tonepatch and hexout for Windows, run under Wine side by side with
// the Linux build of the same sources: for each case both run in a folder of
// their own filled alike, and must print the same bytes, end with the same
// status and leave the same files, byte for byte.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "locales.h"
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

// Standard error of a Windows run as the Linux build writes it: each line
// ends in CR LF there (a text stream, as Windows has it), and may name the
// program with its ".exe".
std::string linuxNamed(const std::string& err, const std::string& program) {
  std::string out, windowsName = program + ".exe: ";
  for (size_t at = 0, end; at < err.size(); at = end) {
    end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    if (line.rfind(windowsName, 0) == 0) line = program + ": " + line.substr(windowsName.size());
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.erase(line.size() - 2, 1);
    out += line;
  }
  return out;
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
  EXPECT_EQ(linuxNamed(got.err, program), want.err);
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

std::string openMessage(const std::string& name) { return crlf(cp866("Ошибка открытия файла " + name + "\n")); }

// Everything in a folder, folders too, as sorted relative paths.
std::vector<std::string> listing(const TempDir& d) {
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(d.path)) names.push_back(e.path().lexically_relative(d.path).string());
  std::sort(names.begin(), names.end());
  return names;
}

class WineTools : public WineTest {};

// On a console the messages' code page 866 bytes go out as they are, and the
// console, put into code page 866 by the program, shows them as the letters
// they are: here Wine's console, which draws them in UTF-8 on its terminal.
TEST_F(WineTools, ConsoleShowsCodePage866) {
  TempDir d;
  Spawn s;
  wineSpawn(s, "hexout", d.path, {});
  EXPECT_EQ(finish(s), 1);  // the usage text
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
      {"a name in capitals", {{"DUMP.BIN", "AT\r\n"}}, {"DUMP.BIN"}},
      {"an old .asc replaced", {{"x.bin", "\x01\x02"}, {"x.asc", "old text\r\n"}}, {"x.bin"}},
      {"a stale temporary file", {{"x.bin", "\x01"}, {"x.asc.tmp", "half"}}, {"x.bin"}},
      {"not a .bin", {{"x.binx", "a"}}, {"x.binx"}},
      {"no such file", {}, {"none.bin"}},
  };
  for (const Case& c : cases) sameAsOnLinux("hexout", c);
  // A folder is no file, on Windows as on Linux.
  for (const char* program : {"hexout", "relgen", "tonepatch"}) {
    SCOPED_TRACE(program);
    std::string name = std::string(program) == "hexout" ? "d.bin" : std::string(program) == "relgen" ? "relgen.asm"
                                                                                                     : "exchsimu.asm";
    TempDir d;
    fs::create_directory(d.file(name));
    RunOptions o;
    if (std::string(program) == "hexout") o.args = {name};
    RunResult r = wineRun(program, d.path, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, openMessage(name));
    EXPECT_EQ(linuxNamed(r.err, program), std::string(program) + ": " + name + ": is a folder, not a file\n");
  }
}

// The reason lines follow the user's UI language, which Wine takes from the
// locale it runs in: Russian, from the catalogue built into the program, in
// the console's code page 866; the program's own texts as they always are.
// (In English, as the harness runs every other test, they are the Linux
// build's: Hexout above.)
TEST_F(WineTools, ReasonInTheUsersLanguage) {
  std::string why;
  const std::string locales = testLanguageLocales(&why);
  if (locales.empty()) GTEST_SKIP() << why;
  // A reason of the suite's, and one of the system's words (which the C
  // runtime has in English alone: the catalogue holds them too).
  const std::pair<const char*, std::string> cases[] = {
      {"hexout", "hexout: не указано имя файла: hexout имя.bin\n"},
      {"relgen", "relgen: relgen.asm: Нет такого файла или каталога\n"},
  };
  for (const auto& [program, reason] : cases) {
    SCOPED_TRACE(program);
    TempDir onLinux, onWindows;
    RunOptions o;
    RunResult linux = runProgram(suiteBin(program), onLinux.path, o);
    o.env = {"LOCPATH=" + locales, "LANG=ru_RU.UTF-8"};
    RunResult r = wineRun(program, onWindows.path, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, linux.out);
    EXPECT_EQ(linuxNamed(r.err, program), cp866(reason));
  }
}

// Every Windows program answers --help and --version alone, each line of
// the answer ending in CR LF as Windows has it, and does nothing else: the
// folder stays as it was.
TEST_F(WineTools, HelpAndVersion) {
  const std::string sercapHelp = cp866("Прием и отображение информации из имеющегося\r\n");
  const std::pair<const char*, std::string> programs[] = {
      {"relgen", "usage: relgen\r\n"},
      {"tonepatch", "usage: tonepatch\r\n"},
      {"hexout", cp866("Преобразование двоичного файла в текстовый\r\n")},
      {"sercap1", sercapHelp},
      {"sercap2", sercapHelp},
      {"comsetup", "usage: comsetup "},
  };
  for (const auto& [program, helpStart] : programs) {
    for (const char* ask : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + ask);
      TempDir d;
      writeFile(d.file("relgen.asm"), sample("relgen.asm"));
      writeFile(d.file("exchsimu.asm"), sample("exchsimu.asm"));
      auto before = contents(d);
      RunOptions o;
      o.args = {ask};
      RunResult r = wineRun(program, d.path, o);
      EXPECT_EQ(r.status, 0) << r.err;
      std::string first = std::string(ask) == "--help" ? helpStart
                                                       : std::string(program) + " (exchtools) " SUITE_VERSION "\r\n";
      EXPECT_EQ(r.out.substr(0, first.size()), first);
      if (std::string(ask) == "--version") {
        EXPECT_EQ(r.out, first);
      }
      EXPECT_EQ(contents(d), before);
    }
  }
}

// The names a Windows user gives: any path the system opens, with \ or /,
// absolute or relative, ending in .bin in any case; name.asc is the same
// name with its last four characters made .asc (Windows itself finds a name
// in any case). Names are code page 866 on Windows, as on DOS: a Cyrillic
// name given on the command line (here in UTF-8, which Wine hands the
// program in wide characters) is the file of that name, and a message shows
// it in the console's code page. A character that code page 866 lacks makes
// the name one that cannot be opened, shown with a "?" for it; it never
// stands for a look-alike (here the e.bin beside it).
TEST_F(WineTools, HexoutNames) {
  const std::string base40(40, 'c');
  struct NameCase {
    const char* name;
    std::string arg;     // "@" stands for the test's folder as Windows names it (Z:\...)
    std::string onDisk;  // the input the test makes, in the folder as Linux names it
    std::string out;
    std::string asc;     // the file hexout writes, or "" for none
  } cases[] = {
      {"an absolute path", "@\\captures\\board.bin", "captures/board.bin", "", "captures/board.asc"},
      {"a relative path with \\", "captures\\board.bin", "captures/board.bin", "", "captures/board.asc"},
      {"a relative path with /", "captures/board.bin", "captures/board.bin", "", "captures/board.asc"},
      {"a 40-character base", base40 + ".bin", base40 + ".bin", "", base40 + ".asc"},
      {"Board.BIN as given", "Board.BIN", "Board.BIN", "", "Board.asc"},
      {"BOARD.BIN, found in any case", "BOARD.BIN", "board.bin", "", "BOARD.asc"},
      {"a folder with .bin in its name", "old.bin\\x.bin", "old.bin/x.bin", "", "old.bin/x.asc"},
      {"text after .bin", "x.binx", "x.binx", crlf(cp866("\nПравильно укажите filename.bin, пожайлуста...\n")), ""},
      {"a Cyrillic name", "Дамп.bin", "Дамп.bin", "", "Дамп.asc"},
      {"as given, in capitals", "ДАМП-X.BIN", "ДАМП-X.BIN", "", "ДАМП-X.asc"},
      {"a letter beyond the alphabet", "ёЁ№.bin", "ёЁ№.bin", "", "ёЁ№.asc"},
      {"in a folder of a Cyrillic name", "папка\\x.bin", "папка/x.bin", "", "папка/x.asc"},
      {"a Cyrillic name not there", "Нет.bin", "", openMessage("Нет.bin"), ""},
      {"a letter code page 866 lacks", "é.bin", "e.bin", openMessage("?.bin"), ""},
      {"nor for a capital", "Ωmega.BIN", "omega.bin", openMessage("?mega.BIN"), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::string arg = c.arg;
    if (arg[0] == '@') {
      std::string folder = "Z:" + d.path;
      std::replace(folder.begin(), folder.end(), '/', '\\');
      arg = folder + arg.substr(1);
    }
    if (!c.onDisk.empty()) {
      fs::create_directories(fs::path(d.file(c.onDisk)).parent_path());
      writeFile(d.file(c.onDisk), "\x01\xff");
    }
    std::vector<std::string> expected = listing(d);
    RunOptions o;
    o.args = {arg};
    RunResult r = wineRun("hexout", d.path, o);
    EXPECT_EQ(r.status, c.asc.empty() ? 1 : 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.asc.empty()) {
      expected.push_back(c.asc);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(readFile(d.file(c.asc)), "1ff\r\n");
    }
    EXPECT_EQ(listing(d), expected);
  }
}

// The name of a device (COM1, NUL, ... with any extension) is no file on
// Windows: hexout refuses it as a file that cannot be opened, without opening
// the device, even where a file of that name lies in the folder. (COM1 leads
// to a file of the test here, which sees every open.)
TEST_F(WineTools, HexoutNeverOpensADevice) {
  writeFile(winePort(1), "\x01\x02");
  struct DeviceCase {
    const char* name;
    std::string arg;     // shown as given
    std::string onDisk;  // a file of that name, as Linux names it
  } cases[] = {
      {"COM1 with an extension", "com1.bin", "com1.bin"},
      {"in capitals", "COM1.BIN", "com1.bin"},
      {"with two extensions", "com1.x.bin", "com1.x.bin"},
      {"in a folder", "c:\\capture\\com1.bin", "c:\\capture\\com1.bin"},
      {"NUL", "nul.bin", "nul.bin"},
      {"LPT9", "lpt9.bin", "lpt9.bin"},
      {"CONIN$", "conin$.bin", "conin$.bin"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    writeFile(d.file(c.onDisk), "\x01");
    std::vector<std::string> before = listing(d);
    RunOptions o;
    o.args = {c.arg};
    RunResult r{};
    EXPECT_EQ(opensOf(winePort(1), [&] { r = wineRun("hexout", d.path, o); }), 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, openMessage(c.arg));
    EXPECT_EQ(linuxNamed(r.err, "hexout"),
              "hexout: " + c.arg + ": is the name of a device on Windows (CON, NUL, COM1 ...), not a file\n");
    EXPECT_EQ(listing(d), before);
  }
  unlink(winePort(1).c_str());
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
    for (const RunResult& r : got) EXPECT_EQ(r.out, want.out) << "race " << i << ", status " << r.status << ": " << r.err;
    EXPECT_EQ(contents(d), contents(onLinux)) << "race " << i;
  }
}

// What a killed run leaves, a backup that is a second name of the file, is
// deleted as on Linux, also while the file is open (Wine keeps such a name
// until the file's last handle is closed). A read-only file is rewritten,
// or refused, and stays read-only, also when deleting such a backup takes
// its bit off (on Windows the names of a file share it).
TEST_F(WineTools, KilledRunsBackupAndReadOnlyFiles) {
  const std::string text = sample("relgen.asm");
  struct LinkCase {
    const char* name;
    std::string source;
    unsigned mode;
    bool staleLink;  // relgen.bak is a second name of relgen.asm
  } cases[] = {
      {"rewritten, a killed run's backup beside it", text, 0644, true},
      {"read-only, rewritten", text, 0444, false},
      {"read-only, rewritten, a killed run's backup beside it", text, 0444, true},
      {"read-only, refused, a killed run's backup beside it", "; no table\r\n", 0444, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir onLinux, onWindows;
    for (const TempDir* d : {&onLinux, &onWindows}) {
      writeFile(d->file("relgen.asm"), c.source);
      chmod(d->file("relgen.asm").c_str(), c.mode);
      if (c.staleLink) {
        ASSERT_EQ(link(d->file("relgen.asm").c_str(), d->file("relgen.bak").c_str()), 0);
      }
    }
    RunResult want = runProgram(suiteBin("relgen"), onLinux.path);
    RunResult got = wineRun("relgen", onWindows.path);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(contents(onWindows), contents(onLinux));
    EXPECT_EQ(fileMode(onWindows.file("relgen.asm")) & 0222, c.mode & 0222);
  }
}

// comsetup.exe sets a port in the user's table (%APPDATA%, the test's own
// prefix's), lists it with where it came from, and takes it out again; it
// refuses a port the programs do not have. It opens no COM port.
TEST_F(WineTools, ComsetupSetsListsAndRemoves) {
  TempDir d;
  Line com3(winePort(3));
  RunOptions set;
  set.args = {"COM2", "COM3"};
  RunResult r;
  std::string said;
  int opens = opensOf(winePort(3), [&] {
    r = wineRun("comsetup", d.path, set);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("COM2 = COM3 in "), 0u) << r.out;
    EXPECT_NE(r.out.find("\\exchtools\\ports\r\n"), std::string::npos) << r.out;
    said = r.out;
    r = wineRun("comsetup", d.path);
  });
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("COM1 is COM1, built in: present at 3F8\r\nCOM2 is COM3, from "), 0u) << r.out;
  EXPECT_NE(r.out.find("\\exchtools\\ports:2: present at 2F8\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Serial ports of this machine:\r\n  COM1 "), std::string::npos) << r.out;
  // The table as comsetup.exe wrote it, read back from the prefix's drive:
  // a Windows table, in CR LF.
  ASSERT_EQ(said.compare(0, 18, "COM2 = COM3 in C:\\"), 0) << said;
  std::string table = std::string(getenv("WINEPREFIX")) + "/drive_c/" + said.substr(18, said.size() - 20);
  for (char& c : table) c = c == '\\' ? '/' : c;
  // Its header names the page as the zip has it.
  const std::string header = "# Which device is each COM port of sercap1, sercap2 (man\\comsetup.txt).\r\n";
  EXPECT_EQ(readFile(table), header + "COM2 = COM3\r\n");
  // Its words, as tools/checkzip checks the zip's own table: comments, not Markdown.
  const std::string words = d.file("ports.words");
  EXPECT_EQ(system(("sed 's/^#//' '" + table + "' >'" + words + "' && " + CHECKWINTEXT + " '" + words + "'").c_str()), 0)
      << "the table is not written for Windows";
  set.args = {"COM2", "default"};
  r = wineRun("comsetup", d.path, set);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(table), header);
  r = wineRun("comsetup", d.path);
  EXPECT_NE(r.out.find("COM2 is COM2, built in: present at 2F8\r\n"), std::string::npos) << r.out;
  set.args = {"COM5", "COM3"};
  r = wineRun("comsetup", d.path, set);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.find("comsetup.exe: COM5: not a port the programs have (COM1 .. COM4)"), 0u) << r.err;
}

}  // namespace
