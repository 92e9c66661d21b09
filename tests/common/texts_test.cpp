// Every program's texts reach the console as its reader wants them: a pipe,
// a file or a terminal in a single-byte locale gets the code page 866 bytes
// exactly, a terminal in a UTF-8 locale the same texts in UTF-8, and a file
// name inserted into a text stays as it was typed. One message or usage
// text of each program, as a user's shell sees it.
#include <gtest/gtest.h>

#include <clocale>

#include "ptyrun.h"
#include "run.h"

namespace {

struct Case {
  const char* program;
  std::vector<std::string> args;
  std::string text;  // in UTF-8, as the sources hold it
};

// "Ж" typed in a UTF-8 terminal: the name's bytes, never converted.
const std::string typedName = "\xd0\x96.bin";

std::vector<Case> cases() {
  return {
      {"relgen", {}, "Ошибка открытия файла relgen.asm\n"},
      {"tonepatch", {}, "Ошибка открытия файла exchsimu.asm\n"},
      {"hexout", {}, "Преобразование двоичного файла в текстовый\n"
                     "Формат командной строки - \n"
                     "  hexout.exe fileName.bin\n"
                     "   где\n"
                     "     fileName - название входного файла\n"
                     "\n"},
      {"hexout", {"x.txt"}, "\nПравильно укажите filename.bin, пожайлуста...\n"},
      {"hexout", {typedName}, "Ошибка открытия файла \x01\n"},
      // A build whose ports are in the folder it runs in: this one has none.
      {"sercap_t1", {"out.bin"}, "На вашей машине нету портов COM!\n"},
  };
}

// The console's bytes of a case's text: code page 866 or UTF-8, DOS line
// ends, the typed name (marked \x01) as it was typed.
std::string expected(const Case& c, bool utf8) {
  std::string t = crlf(utf8 ? c.text : cp866(c.text));
  size_t at = t.find('\x01');
  if (at != std::string::npos) t.replace(at, 1, typedName);
  return t;
}

std::string name(const Case& c) { return c.program + (" " + testing::PrintToString(c.args)); }

TEST(Texts, ToAPipeTheCodePage866Bytes) {
  for (const Case& c : cases()) {
    TempDir d;
    RunOptions o;
    o.args = c.args;
    o.env = {"LC_ALL=C.UTF-8"};  // a pipe's bytes do not follow the locale
    RunResult r = runProgram(suiteBin(c.program), d.path, o);
    EXPECT_EQ(r.out, expected(c, false)) << name(c);
  }
}

TEST(Texts, ToATerminalAsItsLocaleShowsThem) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (!utf8) GTEST_SKIP() << "no C.UTF-8 locale here";
  freelocale(utf8);
  struct Terminal {
    const char* locale;
    bool utf8;
  } const terminals[] = {{"C.UTF-8", true}, {"C", false}, {"POSIX", false}};
  for (const Terminal& t : terminals) {
    for (const Case& c : cases()) {
      TempDir d;
      Spawn s;
      SpawnOptions o;
      o.args = c.args;
      o.locale = t.locale;
      spawn(s, suiteBin(c.program), d.path, o);
      finish(s);
      EXPECT_EQ(s.screen, expected(c, t.utf8)) << t.locale << ": " << name(c);
    }
  }
}

}  // namespace
