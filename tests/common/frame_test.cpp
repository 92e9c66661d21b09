// The shared frame: message bytes, console print, DOS streams, number texts,
// the reason lines' written-out control characters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

#include "console.h"
#include "messages.h"
#include "numtext.h"
#include "run.h"
#include "streams.h"
#include "charset.h"
#include "why.h"

namespace {

// What conPrint sends to standard output while `body` runs.
template <class F>
std::string consoleOf(F body) {
  TempDir d;
  std::string path = d.file("out");
  // Text printed before this call may still sit in stdout's buffer; it is pushed out now, or it
  // would land in the capture file once descriptor 1 points there.
  fflush(stdout);
  int saved = dup(1);
  FILE* f = fopen(path.c_str(), "wb");
  dup2(fileno(f), 1);
  body();
  // What the console still holds has to go out while descriptor 1 is the file; after the next dup2
  // it would reach the test's own output and be lacking from the result.
  conFlush();
  dup2(saved, 1);
  close(saved);
  fclose(f);
  return readFile(path);
}

// The console's bytes of a text: standard output is a file here, so the
// code page 866 bytes.
std::string console(const std::string& utf8) { return cp866(utf8); }

TEST(Messages, AreInCodePage866) {
  // "Ошибка записи файла %s\n", byte by byte in code page 866.
  const unsigned char expected[] = {0x8e, 0xe8, 0xa8, 0xa1, 0xaa, 0xa0, 0x20, 0xa7, 0xa0, 0xaf, 0xa8, 0xe1,
                                    0xa8, 0x20, 0xe4, 0xa0, 0xa9, 0xab, 0xa0, 0x20, 0x25, 0x73, 0x0a};
  // The length comes first and is an ASSERT, since memcmp reads 23 bytes of the message and would
  // run past the end of a shorter one.
  ASSERT_EQ(strlen(Err_WriteFile), sizeof expected);
  EXPECT_EQ(0, memcmp(Err_WriteFile, expected, sizeof expected));
  // This holds cp866 against the bytes written out above, so the lines below can rest on it for
  // their expected texts.
  EXPECT_EQ(console("Ошибка записи файла %s\n"), Err_WriteFile);
  EXPECT_EQ(console("Недостаточно памяти\n"), Err_NoMemory);
  EXPECT_EQ(console("Ошибка открытия файла %s\n"), Err_OpenFile);
  EXPECT_EQ(console("Ошибка чтения файла %s\n"), Err_ReadFile);
}

TEST(Console, PrintsTheNameAsItIs) {
  // The message in code page 866; the name's bytes pass as they are.
  std::string out = consoleOf([] { conPrint(Err_OpenFile, "\xa0\xa1.bin"); });
  // The name's two bytes are joined on after the conversion because they are not valid UTF-8.
  EXPECT_EQ(out, console("Ошибка открытия файла ") + "\xa0\xa1.bin\r\n");
  out = consoleOf([] { conPuts(Err_NoMemory); });
  EXPECT_EQ(out, console("Недостаточно памяти\r\n"));
}

TEST(Console, Conversions) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so a plain function pointer holds them; each makes its own
    // capture of standard output when the loop calls it.
    std::string (*print)();
    std::string expected;
  } cases[] = {
      {"hex two digits", [] { return consoleOf([] { conPrint("%2.2x ", 0x0a); }); }, "0a "},
      {"hex ff", [] { return consoleOf([] { conPrint("%2.2x ", 0xff); }); }, "ff "},
      {"upper hex", [] { return consoleOf([] { conPrint("%X", 0x3f8); }); }, "3F8"},
      {"upper hex zero", [] { return consoleOf([] { conPrint("%X", 0); }); }, "0"},
      {"decimal", [] { return consoleOf([] { conPrint("COM%u - ", 2u); }); }, "COM2 - "},
      {"lone CR stays", [] { return consoleOf([] { conPuts("\r"); }); }, "\r"},
      {"ok", [] { return consoleOf([] { conPuts("\nO.K."); }); }, "\r\nO.K."},
      {"percent in a format", [] { return consoleOf([] { conPrint("100%%\n"); }); }, "100%\r\n"},
      {"percent in a text", [] { return consoleOf([] { conPuts("100% %s\n"); }); }, "100% %s\r\n"},
      {"line end in an argument", [] { return consoleOf([] { conPrint("[%s]", "a\nb"); }); }, "[a\r\nb]"},
      {"longer than any message", [] { return consoleOf([] { conPrint("%s|\n", std::string(3000, 'z').c_str()); }); },
       std::string(3000, 'z') + "|\r\n"},
  };
  for (auto& c : cases) EXPECT_EQ(c.print(), c.expected) << c.name;
}

TEST(Console, CountsTheBytesWritten) {
  int n = 0;
  // consoleOf returns only the captured text, so the count comes out through n, taken by
  // reference.
  consoleOf([&n] { n = conPrint("a\n%s\n", "bc"); });
  EXPECT_EQ(n, 7);  // a CR LF b c CR LF
  consoleOf([&n] { n = conPuts("\n\n"); });
  EXPECT_EQ(n, 4);
}

// Each "\n" leaves as CR LF and nothing else changes, however the text
// comes: in small writes, or in blocks longer than the stream's buffer, with
// a line end on each side of a boundary, or as nothing but line ends.
TEST(Streams, TextWriteTurnsLineEndsIntoCrLf) {
  auto crlfOf = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  std::string lines;
  for (int i = 0; lines.size() < 100000; i++) lines += std::string(static_cast<size_t>(i % 170), static_cast<char>('a' + i % 26)) + "\n";
  struct Case {
    const char* name;
    std::string text;
    size_t piece;  // written in pieces of this many bytes
  } cases[] = {
      {"a few lines", "a\nb\n\nend", 3},
      {"a CR stays a CR", "a\r\nb\r", 1},
      {"many lines, in small writes", lines, 81},
      {"many lines, in one block", lines, lines.size()},
      {"nothing but line ends", std::string(3 * BUFSIZ + 5, '\n'), 3 * BUFSIZ + 5},
      {"one long run", std::string(5 * BUFSIZ + 1, 'x') + "\n", 5 * BUFSIZ + 2},
      {"nothing", "", 1},
  };
  for (auto& c : cases) {
    TempDir d;
    FILE* f = dosOpen(d.file("t").c_str(), "wt");
    ASSERT_TRUE(f) << c.name;
    for (size_t at = 0; at < c.text.size(); at += c.piece)
      ASSERT_EQ(fwrite(c.text.data() + at, 1, std::min(c.piece, c.text.size() - at), f),
                std::min(c.piece, c.text.size() - at))
          << c.name;
    ASSERT_EQ(fclose(f), 0) << c.name;
    EXPECT_EQ(readFile(d.file("t")), crlfOf(c.text)) << c.name;
  }
}

// Reads a whole text stream with line reads of limit 80, the pieces apart.
std::vector<std::string> pieces(const std::string& bytes) {
  TempDir d;
  writeFile(d.file("t"), bytes);
  FILE* f = dosOpen(d.file("t").c_str(), "rt");
  std::vector<std::string> got;
  char buf[128];
  // The piece is built from the returned count, not up to a NUL, so NUL bytes in the text survive.
  // A count of 0 ends the loop.
  for (size_t n; (n = dosGetPiece(buf, dosLineLimit, f)) > 0;) got.push_back(std::string(buf, n));
  fclose(f);
  return got;
}

TEST(Streams, TextRead) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    V expected;
  } cases[] = {
      {"CR LF becomes LF", "one\r\ntwo\r\n", V{"one\n", "two\n"}},
      {"every CR dropped", "a\rb\r\r\n", V{"ab\n"}},
      {"CR first and last", "\r\rx\ry\r", V{"xy"}},
      {"Ctrl-Z ends the input", std::string("x\r\ny\x1az\r\nmore\r\n"), V{"x\n", "y"}},
      {"Ctrl-Z first", std::string("\x1a" "abc"), V{}},
      {"empty", "", V{}},
      {"100 characters in two pieces", std::string(100, 'q') + "\r\n",
       V{std::string(79, 'q'), std::string(21, 'q') + "\n"}},
      {"no final line end", "last", V{"last"}},
      {"NUL bytes are characters", std::string("a\0b\r\n\0\r\n", 8),
       V{std::string("a\0b\n", 4), std::string("\0\n", 2)}},
      {"NUL bytes count in a piece", std::string(50, '\0') + std::string(50, 'n'),
       V{std::string(50, '\0') + std::string(29, 'n'), std::string(21, 'n')}},
  };
  for (auto& c : cases) EXPECT_EQ(pieces(c.bytes), c.expected) << c.name;
}

TEST(Streams, LineRestTellsAPieceFromALine) {
  EXPECT_TRUE(dosLineRest(std::string(79, 'x').c_str(), 79));
  EXPECT_TRUE(dosLineRest(std::string(79, '\0').c_str(), 79));
  // This text is 79 long too, but ends in a line end, so nothing of its line is left to read.
  EXPECT_FALSE(dosLineRest((std::string(78, 'x') + "\n").c_str(), 79));
  EXPECT_FALSE(dosLineRest("short", 5));
  EXPECT_FALSE(dosLineRest("", 0));
}

TEST(Streams, BinaryPassesEveryByte) {
  TempDir d;
  std::string all;
  // The 256 values include CR, LF and Ctrl-Z, the bytes that text mode changes or stops at.
  for (int i = 0; i < 256; i++) all += static_cast<char>(i);
  FILE* f = dosOpen(d.file("b").c_str(), "wb");
  fwrite(all.data(), 1, all.size(), f);
  ASSERT_EQ(fclose(f), 0);
  EXPECT_EQ(readFile(d.file("b")), all);
  f = dosOpen(d.file("b").c_str(), "rb");
  char buf[300];
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 256u);
  fclose(f);
  EXPECT_EQ(std::string(buf, 256), all);
}

TEST(Streams, MissingFileDoesNotOpen) {
  TempDir d;
  EXPECT_EQ(dosOpen(d.file("none").c_str(), "rt"), nullptr);
  EXPECT_EQ(dosOpen(d.file("none/x").c_str(), "wt"), nullptr);
}

TEST(NumText, Bases) {
  struct Case {
    unsigned long value;
    int base;
    const char* text;
  } cases[] = {{0, 16, "0"}, {10, 16, "a"}, {255, 16, "ff"}, {0x3f8, 16, "3f8"}, {0, 10, "0"}, {215, 10, "215"}, {55203, 10, "55203"}};
  char buf[32];
  for (auto& c : cases) EXPECT_STREQ(numToText(c.value, buf, c.base), c.text) << c.value << " base " << c.base;
}

TEST(NumText, HexWordIsSixCharactersAndNoMore) {
  struct Case {
    unsigned char high, low;
    const char* literal;
  } cases[] = {{22, 161, "016a1h"}, {0, 85, "00055h"}, {255, 15, "0ff0fh"}, {0, 0, "00000h"}, {10, 11, "00a0bh"}};
  for (auto& c : cases) {
    // Filled with marks so that a write past the sixth character shows. For 22 and 161, hex 16 and
    // a1, the six are "016a1h"; a terminating NUL would replace the mark in buf[6].
    char buf[8] = "#######";
    hexWord(buf, c.high, c.low);
    EXPECT_EQ(std::string(buf, 6), c.literal);
    EXPECT_EQ(buf[6], '#') << "the seventh character must stay";
  }
}

}  // namespace

// A name's control characters are written out, every other byte (code page
// 866 letters, UTF-8) left as it is; the C1 controls as the character set
// the lines are shown in has them, never a letter of that set; a buffer too
// small cuts whole escapes.
TEST(Why, ShowsControlCharactersWrittenOut) {
  struct Case {
    const char* set;  // null: the bytes 0x80.. as they stand (Windows, code page 866)
    std::string text, shown;
  } const cases[] = {
      {nullptr, "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {nullptr, "a\rb\nc\td", "a\\rb\\nc\\td"},
      {nullptr, "\x1b[2J\x7f\x01", "\\x1b[2J\\x7f\\x01"},
      {nullptr, "\xd0\x9f\x8d C:\\ \x9b\xc2\x9b", "\xd0\x9f\x8d C:\\ \x9b\xc2\x9b"},
      // "Ошибка" in code page 866: 8E E8 A8 A1 AA A0.
      {nullptr, "\x8e\xe8\xa8\xa1\xaa\xa0", "\x8e\xe8\xa8\xa1\xaa\xa0"},
      {"UTF-8", "/dev/\xd0\x9f\xd1\x8f", "/dev/\xd0\x9f\xd1\x8f"},         // Пя
      {"UTF-8", "a\xc2\x9b" "2Jb", "a\\xc2\\x9b2Jb"},                        // U+009B, CSI
      {"UTF-8", "\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},  // U+00A0 stays
      {"UTF-8", "a\x9b" "2J", "a\\x9b2J"},                                      // a byte of no character
      {"UTF-8", "\xe2\x80\x9b \xf0\x9f\x98\x80", "\xe2\x80\x9b \xf0\x9f\x98\x80"},  // U+201B, U+1F600
      {"UTF-8", "\xd0\x9b\x9b\xe2\x80", "\xd0\x9b\\x9b\xe2\\x80"},  // Л, a stray byte, a cut character
      {"UTF-8", "\xa0\xff\xc0\x9b", "\xa0\xff\xc0\\x9b"},        // bytes of no character past 0x9F stay
      {"UTF-8", "\x1b\xc2", "\\x1b\xc2"},
      {"KOI8-R", "\x9b\x80\xf0\xd2", "\x9b\x80\xf0\xd2"},  // box drawing and letters
      {"CP1251", "\x80\x8a\x9a\x9b\xc0", "\x80\x8a\x9a\x9b\xc0"},  // Ђ Љ љ › А
      {"CP866", "\x8e\x9b\x9f", "\x8e\x9b\x9f"},  // О Ы Я
      {"ISO-8859-5", "\x9b\xb0\x85", "\\x9b\xb0\\x85"},  // C1, А, C1
      {"ISO-8859-1", "\x9b[2J\xe9", "\\x9b[2J\xe9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set ? c.set : "as they stand");
    SCOPED_TRACE(c.text);
    char out[64];
    whyShownIn(c.text.c_str(), out, sizeof out, c.set ? shownSet(c.set) : nullptr);
    EXPECT_EQ(out, c.shown);
  }
  const ShownSet* utf8 = shownSet("UTF-8");
  char cut[8];
  whyShownIn("ab\xc2\x9b", cut, sizeof cut, utf8);
  EXPECT_STREQ(cut, "ab");
  whyShownIn("abcdef\xd0\x9f", cut, sizeof cut, utf8);
  EXPECT_STREQ(cut, "abcdef");
  char small[7];
  whyShown("ab\x1b\x1b", small, sizeof small);
  EXPECT_STREQ(small, "ab\\x1b");
}
