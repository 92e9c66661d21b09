// tonepatch run as a user runs it: in a folder holding exchsimu.asm.
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "killrun.h"
#include "rewriter.h"
#include "run.h"
#include "safety.h"
#include "standing.h"

namespace {

using namespace std::string_literals;

// The constants of the 40 data lines, in file order.
const char* const literals[40] = {
    "016a1h", "00000h", "00000h", "00000h",  //
    "01773h", "00000h", "0004ah", "00137h",  //
    "016a1h", "00000h", "00016h", "00022h",  //
    "047aeh", "00000h", "00053h", "00000h",  //
    "075c3h", "00000h", "00053h", "00000h",  //
    "011ech", "01687h", "00000h", "00000h",  //
    "01687h", "01893h", "00055h", "000ffh",  //
    "01893h", "01fbeh", "00015h", "00015h",  //
    "047aeh", "00000h", "00053h", "00000h",  //
    "075c3h", "00000h", "00053h", "00000h",  //
};

// Seven header lines; some look like data lines and must stay as they are.
const std::string header =
    "; exchsimu.asm\r\n"
    "HDR:\tdw\t01234h\r\n"
    "$NOLIST\r\n"
    "\r\n"
    "dwell\tdw\t0abcdh\t; still the header\r\n"
    "\tdw\t05555h\r\n"
    "TABLE:\r\n";

const std::string readError = crlf(cp866("Ошибка чтения файла exchsimu.asm\n"));

// Data line n (1 to 40) holding `operand`. The label of line 10 holds a "0"
// before the "dw", which is allowed.
std::string dataLine(int n, const std::string& operand) {
  return "T" + std::to_string(n) + ":\tdw\t" + operand + "\t; entry " + std::to_string(n) + "\r\n";
}

// A source: the header, then for each data line n what stands before it and
// the line itself. `line` gives the data line (by default with operand 0ffffh).
using Part = std::function<std::string(int)>;
std::string source(const Part& before, const Part& line) {
  std::string s = header;
  for (int n = 1; n <= 40; n++) s += before(n) + line(n);
  return s;
}
std::string nothing(int) { return ""; }
std::string oldLine(int n) { return dataLine(n, "0ffffh"); }
std::string newLine(int n) { return dataLine(n, literals[n - 1]); }

const Rewriter tonepatch{suiteBin("tonepatch"), "exchsimu.asm", "exchsimu.bak", source(nothing, oldLine),
                         source(nothing, newLine)};

RunResult runTonepatch(const TempDir& d) { return runProgram(tonepatch.program, d.path); }

// Runs tonepatch on `input` with a stale backup beside it; checks that it
// succeeded and returns the new exchsimu.asm.
std::string patched(const std::string& input, const std::string& what) {
  TempDir d;
  writeFile(d.file("exchsimu.asm"), input);
  writeFile(d.file("exchsimu.bak"), "stale backup");
  RunResult r = runTonepatch(d);
  EXPECT_EQ(r.status, 0) << what;
  EXPECT_EQ(r.out, okText) << what;
  EXPECT_FALSE(fileExists(d.file("exchsimu.bak"))) << what;
  return fileExists(d.file("exchsimu.asm")) ? readFile(d.file("exchsimu.asm")) : "(missing)";
}

// Runs tonepatch on `input`, which it must refuse: prints `message`, says
// `reason` on standard error, ends with status 1 and leaves exchsimu.asm as
// it was, with no backup.
void refused(const std::string& input, const std::string& message, const std::string& reason,
             const std::string& what) {
  TempDir d;
  writeFile(d.file("exchsimu.asm"), input);
  writeFile(d.file("exchsimu.bak"), "stale backup");
  RunResult r = runTonepatch(d);
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_EQ(r.out, message) << what;
  EXPECT_EQ(r.err, reasonLine(tonepatch, reason)) << what;
  ASSERT_TRUE(fileExists(d.file("exchsimu.asm"))) << what;
  EXPECT_EQ(readFile(d.file("exchsimu.asm")), input) << what;
  EXPECT_FALSE(fileExists(d.file("exchsimu.bak"))) << what;
}

TEST(Tonepatch, WritesAllFortyConstantsInOrder) {
  EXPECT_EQ(patched(source(nothing, oldLine), "plain"), source(nothing, newLine));
}

TEST(Tonepatch, CopiesSkipLinesAsTheyStand) {
  const std::string longComment = ";" + std::string(200, '-') + " dw 01234h\r\n";
  // Its second piece would begin with a letter, and so look like a data line.
  const std::string longIndented = "\t;" + std::string(77, ' ') + "T1:\tdw\t01234h\r\n";
  struct Case {
    const char* name;
    std::string skip;
  } cases[] = {
      {"comment", "; next signal\r\n"},
      {"empty line", "\r\n"},
      {"space", " \r\n"},
      {"tab", "\t\t; cadence\r\n"},
      {"indented line holding dw and 0", "\tdw\t01234h\r\n"},
      {"indented by a space, dw and 0", " X:\tdw\t01234h\r\n"},
      {"several in a row", "; a\r\n\r\n\t; b\r\n  \r\n"},
      {"long comment line", longComment},
      {"long indented line", longIndented},
      {"NUL bytes in a comment", "; a\0b\0\r\n"s},
      {"NUL bytes in an indented line", "\t\0\0dw 0\r\n"s},
  };
  for (auto& c : cases) {
    // Before the first data line, one in the middle and the last.
    Part before = [&](int n) { return n == 1 || n == 21 || n == 40 ? c.skip : ""; };
    EXPECT_EQ(patched(source(before, oldLine), c.name), source(before, newLine)) << c.name;
  }
}

TEST(Tonepatch, HeaderLinesCountWhole) {
  struct Case {
    const char* name;
    std::string header;
  } cases[] = {
      {"long header lines", ";" + std::string(300, '=') + "\r\n" + "HDR:\tdw\t0" + std::string(150, '1') + "h\r\n" +
                                "; 3\r\n; 4\r\n; 5\r\n; 6\r\n" + "LAST" + std::string(90, 'X') + "\tdw\t09999h\r\n"},
      {"seven empty lines", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
      {"NUL bytes", "\0\r\n;\0\r\nH\0:\tdw\t0\0\r\n\r\n\r\n\r\n"s + std::string(100, '\0') + "\r\n"},
  };
  for (auto& c : cases) {
    std::string in = c.header, out = c.header;
    for (int n = 1; n <= 40; n++) in += oldLine(n), out += newLine(n);
    EXPECT_EQ(patched(in, c.name), out) << c.name;
  }
}

TEST(Tonepatch, ReplacesOnlyTheOperand) {
  const std::string pad(100, ' ');
  struct Case {
    const char* name;
    std::string line;      // data line 1 before
    std::string expected;  // and after
  } cases[] = {
      {"capitals become lowercase", "T1:\tdw\t0FFFFh\r\n", "T1:\tdw\t016a1h\r\n"},
      {"label beginning with dw", "dwtone:\tdw\t0ABCDh ; x\r\n", "dwtone:\tdw\t016a1h ; x\r\n"},
      {"spaces, comment with a 0", "T1:  dw  01111h  ; 0 Hz = 00000h\r\n", "T1:  dw  016a1h  ; 0 Hz = 00000h\r\n"},
      {"text right after the operand", "T1:\tdw\t01234hx,y\r\n", "T1:\tdw\t016a1hx,y\r\n"},
      {"exactly six to the line end", "T1:\tdw\t01234h\r\n", "T1:\tdw\t016a1h\r\n"},
      {"operand beyond the first piece", "T1:" + pad + "dw\t01234h\t; far\r\n", "T1:" + pad + "dw\t016a1h\t; far\r\n"},
      {"operand across two pieces", "T1:" + std::string(69, ' ') + "dw\t01234h; x\r\n",
       "T1:" + std::string(69, ' ') + "dw\t016a1h; x\r\n"},
      {"dw across two pieces", "T1:" + std::string(75, ' ') + "dw\t01234h\r\n",
       "T1:" + std::string(75, ' ') + "dw\t016a1h\r\n"},
      {"long comment after it", "T1:\tdw\t01234h\t;" + pad + "\r\n", "T1:\tdw\t016a1h\t;" + pad + "\r\n"},
      {"LF line end gets CR LF", "T1:\tdw\t01234h\n", "T1:\tdw\t016a1h\r\n"},
      {"NUL before the operand", "T1:\0\tdw\t0FFFFh\r\n"s, "T1:\0\tdw\t016a1h\r\n"s},
      {"NUL first, still a data line", "\0T1:\tdw\t0FFFFh\r\n"s, "\0T1:\tdw\t016a1h\r\n"s},
      {"NUL between d and w is no dw", "d\0w0:\tdw\t0FFFFh\r\n"s, "d\0w0:\tdw\t016a1h\r\n"s},
      {"NUL bytes in the operand", "T1:\tdw\t0\0\0\0\0h\0;\0\r\n"s, "T1:\tdw\t016a1h\0;\0\r\n"s},
  };
  for (auto& c : cases) {
    auto with = [&](const std::string& first) {
      return source(nothing, [&](int n) { return n == 1 ? first : oldLine(n); });
    };
    std::string out = patched(with(c.line), c.name);
    EXPECT_EQ(out, source(nothing, [&](int n) { return n == 1 ? c.expected : newLine(n); })) << c.name;
  }
  // The last line of a file without a final line end.
  std::string in = source(nothing, oldLine);
  in.resize(in.size() - 2);
  std::string out = source(nothing, newLine);
  out.resize(out.size() - 2);
  EXPECT_EQ(patched(in, "no final line end"), out);
}

// Standard output stays the DOS tool's (nothing); standard error names the
// line and what it lacks.
TEST(Tonepatch, RefusesABadDataLineAndSaysWhich) {
  const std::string noDw = "no \"dw\" in lower case, which its operand must follow";
  const std::string noZero = "no operand: no 0 after its \"dw\"";
  const std::string cut = "its operand ends before its sixth character, at the line's end";
  struct Case {
    const char* name;
    std::string line;
    const std::string& lacks;
  } cases[] = {
      {"DW in capitals", "T:\tDW\t01234h\r\n", noDw},
      {"no dw", "LABEL:\r\n", noDw},
      {"no 0 after dw", "T:\tdw\t1234h ; 5\r\n", noZero},
      {"0 only before dw", "T0:\tdw\tFFFFh\r\n", noZero},
      {"fewer than six after the 0", "T:\tdw\t0ffh\r\n", cut},
      {"five after the 0", "T:\tdw\t0ffff\r\n", cut},
  };
  for (int at : {1, 23, 40}) {
    for (auto& c : cases) {
      std::string what = std::string(c.name) + " at data line " + std::to_string(at);
      // Seven header lines come first.
      std::string reason = "line " + std::to_string(7 + at) + ", data line " + std::to_string(at) + " of 40: " +
                           c.lacks + " (the file is as it was)";
      refused(source(nothing, [&](int n) { return n == at ? c.line : oldLine(n); }), "", reason, what);
    }
  }
  // A too short operand in the last line, which has no line end.
  std::string in = header;
  for (int n = 1; n <= 39; n++) in += oldLine(n);
  refused(in + "T40:\tdw\t0ffff", "", "line 47, data line 40 of 40: " + cut + " (the file is as it was)",
          "short last line without line end");
}

TEST(Tonepatch, SourceEndingEarlyIsARefusal) {
  std::string first39;
  for (int n = 1; n <= 39; n++) first39 += oldLine(n);
  struct Case {
    const char* name;
    std::string input;
    int lines, dataLines;  // read before the end
  } cases[] = {
      {"empty", "", 0, 0},
      {"part of the header", "; one\r\n; two\r\n", 2, 0},
      {"header only", header, 7, 0},
      {"39 data lines", header + first39, 46, 39},
      {"39 data lines and a comment", header + first39 + "; the end\r\n", 47, 39},
      {"long line for the 7th header line", header.substr(0, header.rfind("TABLE")) + std::string(200, 'x'), 7, 0},
      {"Ctrl-Z before the last data line", header + first39 + "\x1a" + oldLine(40), 46, 39},
  };
  for (auto& c : cases)
    refused(c.input, readError,
            "ends after line " + std::to_string(c.lines) + ", with " + std::to_string(c.dataLines) +
                " of its 40 data lines (the file is as it was)",
            c.name);
}

TEST(Tonepatch, CarriesOverLinesAfterTheLastDataLine) {
  struct Case {
    const char* name;
    std::string rest;  // after the 40th data line, in and out
    std::string kept;  // what of it the new file holds
  } cases[] = {
      {"END", "\r\n\t\tEND\r\n", "\r\n\t\tEND\r\n"},
      {"lines that look like data", "T41:\tdw\t01234h\r\nT42:\tDW\t1\r\n", "T41:\tdw\t01234h\r\nT42:\tDW\t1\r\n"},
      {"long lines", std::string(300, 'q') + "\r\n;" + std::string(90, 'c') + "\r\n",
       std::string(300, 'q') + "\r\n;" + std::string(90, 'c') + "\r\n"},
      {"no final line end", "; the end", "; the end"},
      {"Ctrl-Z ends the text", "; end\r\n\x1a junk", "; end\r\n"},
  };
  for (auto& c : cases)
    EXPECT_EQ(patched(source(nothing, oldLine) + c.rest, c.name), source(nothing, newLine) + c.kept) << c.name;
}

TEST(Tonepatch, SecondRunGivesTheSameFile) {
  TempDir d;
  Part before = [](int n) { return n % 4 == 1 ? "\r\n; signal " + std::to_string(n / 4 + 1) + "\r\n" : std::string(); };
  writeFile(d.file("exchsimu.asm"), source(before, oldLine) + "\t\tEND\r\n");
  ASSERT_EQ(runTonepatch(d).out, okText);
  std::string once = readFile(d.file("exchsimu.asm"));
  EXPECT_EQ(once, source(before, newLine) + "\t\tEND\r\n");
  EXPECT_EQ(runTonepatch(d).out, okText);
  EXPECT_EQ(readFile(d.file("exchsimu.asm")), once);
}

// An old run of an earlier tonepatch may have left the old text only as
// exchsimu.bak: it must not be deleted.
TEST(Tonepatch, MissingSourceKeepsAnOldBackup) { expectMissingSourceKeepsAnOldBackup(tonepatch); }

// Refused before anything is touched, without waiting for a FIFO's writer or
// reading /dev/zero for ever.
TEST(Tonepatch, SourceThatIsNoFile) { expectNoFileIsRefused(tonepatch); }

// What cannot be deleted at the backup's or the temporary file's name stops
// the run before the file is touched.
TEST(Tonepatch, SomethingInTheWay) { expectSomethingInTheWay(tonepatch); }

// (ulimit -f N; tonepatch); tonepatch — as a user's shell runs it, SIGXFSZ
// not ignored: the limit is a write error, and the next run finds the old
// text. The limits stop the new file in the header, in the data lines, at
// ulimit -f 1, and one byte short of the whole.
TEST(Tonepatch, FileSizeLimitThenPlainRun) {
  expectSizeLimitThenPlainRun(tonepatch, {0L, 100L, 1024L, static_cast<long>(tonepatch.oldText.size()) - 1});
}

// A date a 32-bit time_t cannot hold stops nothing, and a failed run keeps it.
TEST(Tonepatch, LateDates) { expectLateDates(tonepatch); }

TEST(Tonepatch, KeepsThePermissionBits) {
  expectKeepsTheBits(tonepatch, {{0640, 022}, {0604, 022}, {0600, 022}, {0666, 022}, {0644, 077}, {0444, 022}});
}

// The new file is made with its bits: no mode change comes after, so none
// can fail (here: is made to fail) and leave a 0600 file readable to all.
TEST(Tonepatch, ModeIsTheNewFilesFromItsCreation) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectBitsFromTheCreation(tonepatch);
}

#if !SANITIZED_BUILD
// A line however long is taken whole, in pieces: a data line whose operand
// stands after 20 MiB of blanks is patched by a run that may map no more
// than 16 MiB.
TEST(Tonepatch, LongLinesNeedNoMemory) {
  const std::string blanks(20 << 20, ' ');
  auto with = [&](const std::string& operand) {
    return source(nothing, [&](int n) { return n == 1 ? "T1:" + blanks + "dw\t" + operand + "\r\n" : oldLine(n); });
  };
  TempDir d;
  putSource(tonepatch, d, with("0ffffh"));
  RunOptions o;
  o.addressSpaceLimit = 16 << 20;
  RunResult r = runProgram(suiteBin("tonepatch"), d.path, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, okText);
  EXPECT_TRUE(readFile(d.file("exchsimu.asm")) ==
              source(nothing, [&](int n) { return n == 1 ? "T1:" + blanks + "dw\t016a1h\r\n" : newLine(n); }));
  EXPECT_EQ(folderState(d.path).size(), 1u);
}

// However little memory the system gives it, a run ends with the new file,
// or with the old one and a message: never half way, never with an abort.
TEST(Tonepatch, LittleMemory) {
  expectLittleMemory(
      tonepatch.program, [](const TempDir& d) { putSource(tonepatch, d, tonepatch.oldText); }, okText,
      {{"exchsimu.asm", 'f', 0644, tonepatch.oldText}}, {{"exchsimu.asm", 'f', 0644, tonepatch.newText}});
}
#endif

// Where the file system makes no hard links (forced here), the backup is a
// copy; one that cannot be written (a size limit) stops the run before the
// file is touched.
TEST(Tonepatch, WithoutHardLinks) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectWithoutHardLinks(tonepatch, tonepatch.oldText,
                         {
                             {"backup copied", -1, okText, "", tonepatch.newText},
                             {"copy cannot be written", 1000, crlf(cp866("Ошибка открытия файла exchsimu.bak\n")),
                              "tonepatch: exchsimu.bak: File too large (the backup copy cannot be written)\n",
                              tonepatch.oldText},
                         });
}

#if !SANITIZED_BUILD
// Each system call made to fail in turn: a run that fails says what failed
// and keeps the old text; one that goes on ends with the new text.
TEST(Tonepatch, EveryFailureSaysWhatFailed) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectEveryFailureKeepsTheOldText(tonepatch);
  // A source of two reads, the first ending inside data line 1's "dw": a
  // second read that fails is a read error, not a line that lacks its "dw".
  auto comments = [](int n) {
    if (n != 1) return std::string();
    std::string c;
    while (header.size() + c.size() + 64 <= 8192 - 5) c += ";" + std::string(61, 'x') + "\r\n";
    return c + ";" + std::string(8192 - 5 - header.size() - c.size() - 3, 'y') + "\r\n";
  };
  const std::string twoReads = source(comments, oldLine);
  ASSERT_EQ(twoReads.substr(8192 - 5, 7), "T1:\tdw\t");
  expectEveryFailureSaysWhy(tonepatch.program,
                            {{"a source of two reads", [&](const TempDir& d) { putSource(tonepatch, d, twoReads); }}},
                            tonepatch.source, source(comments, newLine));
}
#endif

// Killed at any system call, then run again: the folder is as one clean run
// leaves it.
TEST(Tonepatch, KillAtEverySystemCall) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::string sample = readFile(std::string(SAMPLES_DIR) + "/exchsimu.asm");
  expectKillTables(tonepatch.program,
                   {
                       {"the sample, with what a killed run leaves",
                        [&](const TempDir& d) {
                          writeFile(d.file("exchsimu.asm"), sample);
                          chmod(d.file("exchsimu.asm").c_str(), 0600);
                          writeFile(d.file("exchsimu.bak"), "stale backup");
                          writeFile(d.file("exchsimu.asm.tmp"), "stale new text");
                        }},
                       {"rewrite keeping another owner's ACL and attributes",
                        [&](const TempDir& d) {
                          writeFile(d.file("exchsimu.asm"), sample);
                          if (geteuid() == 0 && chown(d.file("exchsimu.asm").c_str(), ownerUid, teamGid) != 0)
                            throw std::runtime_error("chown");
                          setAttribute(d.file("exchsimu.asm"), "user.origin", "the team's");
                          setAttribute(d.file("exchsimu.asm"), "system.posix_acl_access",
                                       aclBytes({{0x01, 6, 0}, {0x02, 6, 4321}, {0x04, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}}));
                        }},
                       {"refused: a bad data line",
                        [](const TempDir& d) {
                          putSource(tonepatch, d, source(nothing, [](int n) {
                                      return n == 30 ? "T30:\tDW\t01234h\r\n" : oldLine(n);
                                    }));
                        }},
                   });
}

// Two runs at once in one folder: the second waits for the first and then
// patches the file once more, which gives the same file.
TEST(Tonepatch, TwoRunsAtOnce) {
  expectRaces(
      tonepatch.program, [](const TempDir& d) { putSource(tonepatch, d, tonepatch.oldText); }, 300, okText,
      {{"exchsimu.asm", 'f', 0644, tonepatch.newText}});
}

// One run stopped at a chosen call, while it holds the folder, and a second
// run started meanwhile: the second waits, and the end is one clean run's.
TEST(Tonepatch, SecondRunWaitsForTheFirst) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectSecondRunWaitsForTheFirst(tonepatch);
}

// What a power cut cannot undo, in the order of the calls: the new text on
// the disk before its rename, the rename on it before O.K.
TEST(Tonepatch, NewTextThenItsNameOnTheDisk) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectNewTextThenItsName(tonepatch);
}

TEST(Tonepatch, PatchesTheSample) {
  const std::string sample = readFile(std::string(SAMPLES_DIR) + "/exchsimu.asm");
  for (size_t i = 0; i < sample.size(); i++)
    ASSERT_TRUE(sample[i] != '\n' || (i > 0 && sample[i - 1] == '\r')) << "the sample has DOS line ends";
  ASSERT_EQ(sample.back(), '\n');
  std::string out = patched(sample, "sample");
  // Line by line: the same lines, the data lines with the table's constants.
  size_t at = 0, outAt = 0;
  int lineNo = 0, data = 0;
  while (at < sample.size()) {
    size_t end = sample.find("\r\n", at) + 2, outEnd = out.find("\r\n", outAt) + 2;
    std::string line = sample.substr(at, end - at), newText = out.substr(outAt, outEnd - outAt);
    lineNo++;
    bool isData = lineNo > 7 && line[0] != ';' && line[0] != '\r' && line[0] != ' ' && line[0] != '\t';
    if (isData) {
      ASSERT_LT(data, 40) << "line " << lineNo;
      size_t op = line.find('0', line.find("dw"));
      line.replace(op, 6, literals[data++]);
    }
    EXPECT_EQ(newText, line) << "line " << lineNo;
    at = end, outAt = outEnd;
  }
  EXPECT_EQ(data, 40);
  EXPECT_EQ(outAt, out.size());
}

// A sync that fails, of the new text or of its folder after the rename:
// the disk may lack the new text, so the old one stays, and no O.K.
TEST(Tonepatch, ASyncThatFailsKeepsTheOldText) {
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectFailedSyncKeepsTheOldText(tonepatch);
}

// A rewrite keeps what the file was besides its bytes: its owner and group
// (root's run; another member of the group keeps the group, and is told
// that the owner could not be kept), its ACL and extended attributes.
TEST(Tonepatch, KeepsOwnerGroupAclAndAttributes) {
  if (std::string why = otherUsersMissing(tonepatch.program); !why.empty()) GTEST_SKIP() << why;
  expectKeepsTheStanding(tonepatch);
}

// While the new file is made, no one whom the old one keeps out can open it
// (and keep it open to read or write the source from then on): not a
// member of a set-group-ID folder's group, not a user its default ACL names.
TEST(Tonepatch, NewFileIsShutToOthersWhileItIsMade) {
  if (std::string why = otherUsersMissing(tonepatch.program); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = straceMissing(); !why.empty()) GTEST_SKIP() << why;
  expectNewFileShutToOthers(tonepatch);
}

// A source that is a link to the backup or the temporary file: deleting
// that name as a killed run's leftover would delete the only copy.
TEST(Tonepatch, LinkToANameTheRunDeletes) { expectStaleNameThatIsTheFile(tonepatch); }

// Where the rename could not replace the source (a sticky folder, another
// user's file), nothing is made that the runner could not delete again.
TEST(Tonepatch, RefusedWhereTheRenameCannotReplace) {
  if (std::string why = otherUsersMissing(tonepatch.program); !why.empty()) GTEST_SKIP() << why;
  expectRefusedWhereNotReplaceable(tonepatch);
}

// Started with 0, 1 or 2 closed: no file of the run becomes standard error,
// whose line would land in the new text.
TEST(Tonepatch, ClosedStandardStreams) {
  if (std::string why = otherUsersMissing(tonepatch.program); !why.empty()) GTEST_SKIP() << why;
  expectClosedStandardStreams(tonepatch);
}

// Another program holds the folder: the run says so, once, and waits.
TEST(Tonepatch, SaysItWaitsForTheFolder) {
  expectSaysItWaits(tonepatch.program, [](const TempDir& d) { putSource(tonepatch, d, tonepatch.oldText); }, okText,
                    {{"exchsimu.asm", 'f', 0644, tonepatch.newText}});
}

// Only a user who may write the folder can make a run there wait: one who
// may only read it holds the folder's flock in vain.
TEST(Tonepatch, AReaderOfTheFolderCannotHoldItUp) {
  if (std::string why = otherUsersMissing(tonepatch.program); !why.empty()) GTEST_SKIP() << why;
  expectReadersCannotHoldItUp(tonepatch.program, [](const TempDir& d) { putSource(tonepatch, d, tonepatch.oldText); }, okText,
                              {{"exchsimu.asm", 'f', 0644, tonepatch.newText}});
}

// A lock file another user planted in a sticky folder is named, with its
// owner and mode, as what refuses the run.
TEST(Tonepatch, ALockFileItMayNotOpenIsNamed) {
  if (std::string why = otherUsersMissing(tonepatch.program); !why.empty()) GTEST_SKIP() << why;
  expectForeignLockFileIsNamed(tonepatch.program, [](const TempDir& d) { putSource(tonepatch, d, tonepatch.oldText); }, tonepatch.source,
                               openError(tonepatch));
}

}  // namespace
