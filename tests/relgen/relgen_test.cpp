// relgen run as a user runs it: in a folder holding relgen.asm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "run.h"

namespace {

// The 32 table lines and MIDLE_TIME, from exact integer arithmetic:
// entry i is (250 - 69 i / 256) rounded half up.
std::string expectedTable() {
  std::string t;
  for (int line = 0; line < 32; line++) {
    t += "\t\tdb\t";
    for (int c = 0; c < 8; c++) {
      int i = line * 8 + c;
      int entry = (2 * (250 * 256 - 69 * i) + 256) / 512;
      t += std::to_string(entry) + (c < 7 ? "," : "\r\n");
    }
  }
  return t + "MIDLE_TIME\tequ\t215\r\n";
}

const std::string okText = "\r\nO.K.";
const std::string readError = crlf(cp866("Ошибка чтения файла relgen.asm\n"));

RunResult runRelgen(const TempDir& d, long fileSizeLimit = -1) {
  RunOptions o;
  o.fileSizeLimit = fileSizeLimit;
  return runProgram(suiteBin("relgen"), d.path, o);
}

TEST(Relgen, TableValues) {
  const std::string t = expectedTable();
  // Lines the table must hold whatever way it is computed.
  for (const char* line : {"\t\tdb\t250,250,249,249,249,249,248,248\r\n", "\t\tdb\t248,248,247,247,247,246,246,246\r\n",
                           "\t\tdb\t218,217,217,217,217,216,216,216\r\n", "\t\tdb\t216,215,215,215,214,214,214,214\r\n",
                           "\t\tdb\t183,183,183,182,182,182,182,181\r\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line;

  TempDir d;
  writeFile(d.file("relgen.asm"), "\tdb 1\r\n");
  RunResult r = runRelgen(d);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, okText);
  EXPECT_EQ(readFile(d.file("relgen.asm")), t);
  EXPECT_FALSE(fileExists(d.file("relgen.bak")));
}

TEST(Relgen, KeepsTheHeaderWhole) {
  std::string longLine = ";" + std::string(150, '=') + " long comment\r\n";
  // A long line whose second piece would begin with a blank.
  std::string blankAt80 = ";" + std::string(78, '-') + "   still the header\r\n";
  struct Case {
    const char* name;
    std::string input;
    std::string header;  // what must stand before the table
  } cases[] = {
      {"table only", "\t\tdb\t1,2,3\r\nMIDLE_TIME\tequ\t9\r\n", ""},
      {"space ends the header", "; c\r\n db 1\r\nlabel:\r\n", "; c\r\n"},
      {"comment, label, empty, directive", "; Timer table\r\nRELTAB:\r\n\r\n$NOLIST\r\n\t\tdb\t0\r\n",
       "; Timer table\r\nRELTAB:\r\n\r\n$NOLIST\r\n"},
      {"LF-only input gets CR LF", "; unix\nTAB:\n\tdb 0\n", "; unix\r\nTAB:\r\n"},
      {"header that looks like a table", "db\t1,2\r\nMIDLE_TIME equ 3\r\n\tdb 1\r\n", "db\t1,2\r\nMIDLE_TIME equ 3\r\n"},
      {"long header line", longLine + "TAB:\r\n\tdb 0\r\n", longLine + "TAB:\r\n"},
      {"blank in a long line's rest", blankAt80 + "\tdb 0\r\n", blankAt80},
      {"text after Ctrl-Z ignored", std::string("; h\r\n\tdb\r\n\x1a; junk\r\n"), "; h\r\n"},
  };
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file("relgen.asm"), c.input);
    RunResult r = runRelgen(d);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, okText) << c.name;
    EXPECT_EQ(readFile(d.file("relgen.asm")), c.header + expectedTable()) << c.name;
    EXPECT_FALSE(fileExists(d.file("relgen.bak"))) << c.name;
  }
}

TEST(Relgen, SecondRunGivesTheSameFile) {
  TempDir d;
  writeFile(d.file("relgen.asm"), "; reload values\r\nTL1TAB:\r\n\t\tdb\t7,7\r\nMIDLE_TIME\tequ\t1\r\nEND\r\n");
  runRelgen(d);
  std::string once = readFile(d.file("relgen.asm"));
  RunResult r = runRelgen(d);
  EXPECT_EQ(r.out, okText);
  EXPECT_EQ(readFile(d.file("relgen.asm")), once);
}

TEST(Relgen, KeepsThePermissionBits) {
  TempDir d;
  writeFile(d.file("relgen.asm"), "\tdb 0\r\n");
  chmod(d.file("relgen.asm").c_str(), 0640);
  runRelgen(d);
  EXPECT_EQ(fileMode(d.file("relgen.asm")), 0640u);
}

TEST(Relgen, NoTableStartLeavesTheOldFile) {
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"header only", "; only\r\nlabel:\r\n"},
      {"long last line", ";" + std::string(200, 'x')},
      {"Ctrl-Z before the table", std::string("; h\r\n\x1a\tdb 1\r\n")},
  };
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file("relgen.asm"), c.input);
    writeFile(d.file("relgen.bak"), "stale backup");
    RunResult r = runRelgen(d);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, readError) << c.name;
    EXPECT_EQ(readFile(d.file("relgen.asm")), c.input) << c.name;
    EXPECT_FALSE(fileExists(d.file("relgen.bak"))) << c.name;
  }
}

TEST(Relgen, MissingSource) {
  TempDir d;
  writeFile(d.file("relgen.bak"), "stale backup");
  RunResult r = runRelgen(d);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf(cp866("Ошибка открытия файла relgen.asm\n")));
  EXPECT_FALSE(fileExists(d.file("relgen.asm")));
  EXPECT_FALSE(fileExists(d.file("relgen.bak")));
}

TEST(Relgen, WriteFailureKeepsTheOldFile) {
  TempDir d;
  const std::string old = "; header\r\nTAB:\r\n\t\tdb\t1,2,3\r\n";
  writeFile(d.file("relgen.asm"), old);
  RunResult r = runRelgen(d, 100);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf(cp866("Ошибка записи файла relgen.asm\n")));
  EXPECT_EQ(readFile(d.file("relgen.asm")), old);
  EXPECT_FALSE(fileExists(d.file("relgen.bak")));
}

}  // namespace
