// relgen run as a user runs it: in a folder holding relgen.asm.
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "killrun.h"
#include "rewriter.h"
#include "run.h"
#include "safety.h"
#include "standing.h"

namespace {

using namespace std::string_literals;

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

const std::string readError = crlf(cp866("Ошибка чтения файла relgen.asm\n"));

// A source with a header, an old table and a MIDLE_TIME line, and what
// relgen makes of it.
const std::string oldText = "; reload values\r\nTL1TAB:\r\n\t\tdb\t7,7\r\nMIDLE_TIME\tequ\t1\r\n";
const std::string newText = "; reload values\r\nTL1TAB:\r\n" + expectedTable();
const Rewriter relgen{suiteBin("relgen"), "relgen.asm", "relgen.bak", oldText, newText};

RunResult runRelgen(const TempDir& d) { return runProgram(relgen.program, d.path); }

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
      {"header that looks like a table", "db\t1,2\r\nMIDLE_TIME equ 3\r\n\tdb 1\r\n",
       "db\t1,2\r\nMIDLE_TIME equ 3\r\n"},
      {"long header line", longLine + "TAB:\r\n\tdb 0\r\n", longLine + "TAB:\r\n"},
      {"blank in a long line's rest", blankAt80 + "\tdb 0\r\n", blankAt80},
      {"text after Ctrl-Z ignored", std::string("; h\r\n\tdb\r\n\x1a; junk\r\n"), "; h\r\n"},
      {"NUL bytes are copied", "; a\0b\r\n\0\r\nT\0:\r\n\tdb 0\r\n"s, "; a\0b\r\n\0\r\nT\0:\r\n"s},
      {"NUL bytes in a long line", ";" + std::string(100, '\0') + "x\r\n\tdb\r\n",
       ";" + std::string(100, '\0') + "x\r\n"},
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
  expectKeepsTheBits(relgen, {{0640, 022}, {0600, 022}, {0666, 022}, {0644, 077}, {0444, 022}, {0604, 0}});
}

// The new file is made with its bits: no mode change comes after, so none
// can fail (here: is made to fail) and leave a 0600 file readable to all.
TEST(Relgen, ModeIsTheNewFilesFromItsCreation) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectBitsFromTheCreation(relgen);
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
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, readError) << c.name;
    EXPECT_EQ(r.err, reasonLine(relgen, "no line begins with a space or a tab: no table to replace (the file is as it "
                                        "was)"))
        << c.name;
    EXPECT_EQ(readFile(d.file("relgen.asm")), c.input) << c.name;
    EXPECT_FALSE(fileExists(d.file("relgen.bak"))) << c.name;
  }
}

// An old run of an earlier relgen may have left the old text only as
// relgen.bak: it must not be deleted.
TEST(Relgen, MissingSourceKeepsAnOldBackup) { expectMissingSourceKeepsAnOldBackup(relgen); }

// Refused before anything is touched, without waiting for a FIFO's writer or
// reading /dev/zero for ever.
TEST(Relgen, SourceThatIsNoFile) { expectNoFileIsRefused(relgen); }

// What cannot be deleted at the backup's or the temporary file's name (here a
// folder with a file in it) stops the run before the file is touched.
TEST(Relgen, SomethingInTheWay) { expectSomethingInTheWay(relgen); }

// A symbolic link to a regular file is read; the link gives way to the new
// file, and what it names is left alone.
TEST(Relgen, SourceThatIsALink) {
  TempDir d;
  writeFile(d.file("real.asm"), oldText);
  ASSERT_EQ(symlink("real.asm", d.file("relgen.asm").c_str()), 0);
  EXPECT_EQ(runRelgen(d).out, okText);
  EXPECT_EQ(readFile(d.file("relgen.asm")), newText);
  EXPECT_EQ(readFile(d.file("real.asm")), oldText);
  EXPECT_EQ(folderState(d.path).size(), 2u);
}

#if !SANITIZED_BUILD
// However little memory the system gives it, a run ends with the new file,
// or with the old one and a message: never half way, never with an abort.
TEST(Relgen, LittleMemory) {
  expectLittleMemory(
      relgen.program, [](const TempDir& d) { putSource(relgen, d, oldText); }, okText,
      {{"relgen.asm", 'f', 0644, oldText}}, {{"relgen.asm", 'f', 0644, newText}});
}
#endif

// (ulimit -f N; relgen); relgen — as a user's shell runs it, SIGXFSZ not
// ignored: the limit is a write error, and the next run finds the old text.
TEST(Relgen, FileSizeLimitThenPlainRun) {
  expectSizeLimitThenPlainRun(relgen, {0L, 100L, 1024L, static_cast<long>(newText.size()) - 1});
}

// A date a 32-bit time_t cannot hold stops nothing, and a failed run keeps it.
TEST(Relgen, LateDates) { expectLateDates(relgen); }

// Where the file system makes no hard links (forced here), the backup is a
// copy; one that cannot be written (a size limit) stops the run before the
// file is touched.
TEST(Relgen, WithoutHardLinks) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::string big = "; " + std::string(3000, '=') + "\r\n" + oldText;
  expectWithoutHardLinks(relgen, big,
                         {
                             {"backup copied", -1, okText, "", "; " + std::string(3000, '=') + "\r\n" + newText},
                             {"copy cannot be written", 2000, crlf(cp866("Ошибка открытия файла relgen.bak\n")),
                              "relgen: relgen.bak: File too large (the backup copy cannot be written)\n", big},
                         });
}

// Killed at any system call, then run again: the folder is as one clean run
// leaves it.
TEST(Relgen, KillAtEverySystemCall) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectKillTables(relgen.program,
                   {
                       {"rewrite, with what a killed run leaves",
                        [](const TempDir& d) {
                          writeFile(d.file("relgen.asm"), oldText);
                          chmod(d.file("relgen.asm").c_str(), 0640);
                          writeFile(d.file("relgen.bak"), "stale backup");
                          writeFile(d.file("relgen.asm.tmp"), "stale new text");
                        }},
                       {"refused: no table start",
                        [](const TempDir& d) { writeFile(d.file("relgen.asm"), "; only a header\r\n"); }},
                       {"rewrite keeping another owner's ACL and attributes",
                        [](const TempDir& d) {
                          putSource(relgen, d, oldText);
                          if (geteuid() == 0 && chown(d.file("relgen.asm").c_str(), ownerUid, teamGid) != 0)
                            throw std::runtime_error("chown");
                          setAttribute(d.file("relgen.asm"), "user.origin", "the team's");
                          setAttribute(d.file("relgen.asm"), "system.posix_acl_access",
                                       aclBytes({{0x01, 6, 0}, {0x02, 6, 4321}, {0x04, 4, 0}, {0x10, 4, 0}, {0x20, 4, 0}}));
                          writeFile(d.file("relgen.bak"), "stale backup");
                        }},
                       {"the folder found taken at first: said, then waited for",
                        [](const TempDir& d) {
                          putSource(relgen, d, oldText);
                          writeFile(d.file("relgen.bak"), "stale backup");
                        },
                        {"-e", "inject=flock:error=EAGAIN:when=1"}},
                       {"refused: a link to the backup",
                        [](const TempDir& d) {
                          writeFile(d.file("relgen.bak"), oldText);
                          if (symlink("relgen.bak", d.file("relgen.asm").c_str()) != 0)
                            throw std::runtime_error("symlink");
                        }},
                   });
}

#if !SANITIZED_BUILD
// Each system call made to fail in turn: a run that fails says what failed
// and keeps the old text; one that goes on ends with the new text.
TEST(Relgen, EveryFailureSaysWhatFailed) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectEveryFailureKeepsTheOldText(
      relgen, {{"refused: no table start",
                [](const TempDir& d) { writeFile(d.file("relgen.asm"), "; only a header\r\n"); }}});
}
#endif

// Two runs at once in one folder: the second waits for the first and then
// regenerates the table once more, which gives the same file.
TEST(Relgen, TwoRunsAtOnce) {
  expectRaces(
      relgen.program, [](const TempDir& d) { putSource(relgen, d, oldText); }, 300, okText,
      {{"relgen.asm", 'f', 0644, newText}});
}

// One run stopped at a chosen call, while it holds the folder, and a second
// run started meanwhile: the second waits, and the end is one clean run's.
TEST(Relgen, SecondRunWaitsForTheFirst) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectSecondRunWaitsForTheFirst(relgen);
}

// What a power cut cannot undo, in the order of the calls: the new text on
// the disk before its rename, the rename on it before O.K.
TEST(Relgen, NewTextThenItsNameOnTheDisk) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectNewTextThenItsName(relgen);
}

// A sync that fails, of the new text or of its folder after the rename:
// the disk may lack the new text, so the old one stays, and no O.K.
TEST(Relgen, ASyncThatFailsKeepsTheOldText) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectFailedSyncKeepsTheOldText(relgen);
}

// A rewrite keeps what the file was besides its bytes: its owner and group
// (root's run; another member of the group keeps the group, and is told
// that the owner could not be kept), its ACL and extended attributes.
TEST(Relgen, KeepsOwnerGroupAclAndAttributes) {
  if (std::string why = otherUsersMissing(relgen.program); !why.empty()) GTEST_SKIP() << why;
  expectKeepsTheStanding(relgen);
}

// While the new file is made, no one whom the old one keeps out can open it
// (and keep it open to read or write the source from then on): not a
// member of a set-group-ID folder's group, not a user its default ACL names.
TEST(Relgen, NewFileIsShutToOthersWhileItIsMade) {
  if (std::string why = otherUsersMissing(relgen.program); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectNewFileShutToOthers(relgen);
}

// A source that is a link to the backup or the temporary file: deleting
// that name as a killed run's leftover would delete the only copy.
TEST(Relgen, LinkToANameTheRunDeletes) { expectStaleNameThatIsTheFile(relgen); }

// Where the rename could not replace the source (a sticky folder, another
// user's file), nothing is made that the runner could not delete again.
TEST(Relgen, RefusedWhereTheRenameCannotReplace) {
  if (std::string why = otherUsersMissing(relgen.program); !why.empty()) GTEST_SKIP() << why;
  expectRefusedWhereNotReplaceable(relgen);
}

// Started with 0, 1 or 2 closed: no file of the run becomes standard error,
// whose line would land in the new text.
TEST(Relgen, ClosedStandardStreams) {
  if (std::string why = otherUsersMissing(relgen.program); !why.empty()) GTEST_SKIP() << why;
  expectClosedStandardStreams(relgen);
}

// Another program holds the folder: the run says so, once, and waits.
TEST(Relgen, SaysItWaitsForTheFolder) {
  expectSaysItWaits(relgen.program, [](const TempDir& d) { putSource(relgen, d, relgen.oldText); }, okText,
                    {{"relgen.asm", 'f', 0644, relgen.newText}});
}

// Only a user who may write the folder can make a run there wait: one who
// may only read it holds the folder's flock in vain.
TEST(Relgen, AReaderOfTheFolderCannotHoldItUp) {
  if (std::string why = otherUsersMissing(relgen.program); !why.empty()) GTEST_SKIP() << why;
  expectReadersCannotHoldItUp(relgen.program, [](const TempDir& d) { putSource(relgen, d, relgen.oldText); }, okText,
                              {{"relgen.asm", 'f', 0644, relgen.newText}});
}

// A lock file another user planted in a sticky folder is named, with its
// owner and mode, as what refuses the run.
TEST(Relgen, ALockFileItMayNotOpenIsNamed) {
  if (std::string why = otherUsersMissing(relgen.program); !why.empty()) GTEST_SKIP() << why;
  expectForeignLockFileIsNamed(relgen.program, [](const TempDir& d) { putSource(relgen, d, relgen.oldText); }, relgen.source,
                               openError(relgen));
}

}  // namespace
