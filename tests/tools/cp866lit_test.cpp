// cp866lit, which gives a CP866 build its texts: literals converted, the rest
// of the source as it was, and a clear refusal where a literal cannot be
// code page 866.
#include <gtest/gtest.h>

#include "run.h"

namespace {

// Writes the source to in.cpp, runs the tool on it and returns its status and error text. The
// caller owns the folder, so out.cpp can still be looked at after the call.
RunResult convert(const TempDir& d, const std::string& source) {
  writeFile(d.file("in.cpp"), source);
  RunOptions o;
  o.args = {d.file("in.cpp"), d.file("out.cpp")};
  return runProgram(CP866LIT, d.path, o);
}

TEST(Cp866lit, ConvertsOrdinaryLiteralsOnly) {
  // The source goes in as UTF-8 and each converted letter is expected as a three-digit octal
  // escape: Ж is byte 0x86 in code page 866, hence \206. An octal escape takes at most three
  // digits, so in \2061 the 1 remains a character of its own.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"a format", "f(\"Ошибка %s\\n\");\n", "f(\"\\216\\350\\250\\241\\252\\240 %s\\n\");\n"},
      {"a character", "c = 'я';", "c = '\\357';"},
      {"escapes stay", "\"\\\"Ж\\\\\" \"Ж\"", "\"\\\"\\206\\\\\" \"\\206\""},
      {"a digit after an escape stays a digit", "\"Ж1\"", "\"\\2061\""},
      {"line comment", "x; // Ошибка — \"Ж\"\ny = \"Ж\";", "x; // Ошибка — \"Ж\"\ny = \"\\206\";"},
      {"block comment", "/* 'Ж' —\n \"Ж */ \"Ж\"", "/* 'Ж' —\n \"Ж */ \"\\206\""},
      {"u8, u, U and L literals stay", "u8\"Ж\" u\"Ж\" U'Ж' L\"Ж\"", "u8\"Ж\" u\"Ж\" U'Ж' L\"Ж\""},
      {"digit separators", "n = 1'000'000 + 'Ж';", "n = 1'000'000 + '\\206';"},
      {"an ASCII raw string", "R\"x(a\"b)x\" \"Ж\"", "R\"x(a\"b)x\" \"\\206\""},
      {"letters outside literals", "#include \"a.h\"\nint Жx;", "#include \"a.h\"\nint Жx;"},
  };
  for (auto& c : cases) {
    TempDir d;
    RunResult r = convert(d, c.in);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The whole output is compared, with the #line directive at its head that makes a compiler
    // report places in in.cpp.
    EXPECT_EQ(readFile(d.file("out.cpp")), "#line 1 \"" + d.file("in.cpp") + "\"\n" + c.out) << c.name;
  }
}

TEST(Cp866lit, RefusesWhatCannotBeCodePage866) {
  struct Case {
    const char* name;
    std::string in, message;
  } cases[] = {
      {"no code page 866 form", "a;\nb = \"x — y\";", ":2: the character \"—\" of a literal has no code page 866 form"},
      {"malformed UTF-8", "s = \"\xff\";", ":1: malformed UTF-8 in a literal"},
      {"a raw string", "\n\ns = R\"(Ж)\";", ":3: non-ASCII in a raw string literal"},
  };
  for (auto& c : cases) {
    TempDir d;
    RunResult r = convert(d, c.in);
    EXPECT_EQ(r.status, 1) << c.name;
    // The message follows the path directly, so the first case, whose bad literal stands after one
    // newline, must give "in.cpp:2:".
    EXPECT_NE(r.err.find(d.file("in.cpp") + c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fileExists(d.file("out.cpp"))) << c.name;
    // A refusal may leave neither the output nor a half-made out.cpp.new behind.
    EXPECT_FALSE(fileExists(d.file("out.cpp.new"))) << c.name;
  }
}

}  // namespace
