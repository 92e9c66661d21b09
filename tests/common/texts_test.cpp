// Every program's texts reach the console as its reader wants them: a pipe,
// a file or a terminal in the C locale gets the code page 866 bytes
// exactly, a terminal in a UTF-8 locale the same texts in UTF-8, and a file
// name inserted into a text stays as it was typed. One message or usage
// text of each program, as a user's shell sees it; a terminal of another
// character set (KOI8-R, CP1251) gets them in that set.
#include <gtest/gtest.h>

#include <clocale>

#include "locales.h"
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

// The console's bytes of a case's text: code page 866, or the terminal's
// character set; DOS line ends, the typed name (marked \x01) as it was typed.
std::string expected(const Case& c, const char* charset) {
  std::string t = crlf(!charset ? cp866(c.text) : std::string(charset) == "UTF-8" ? c.text : inCharset(c.text, charset));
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
    EXPECT_EQ(r.out, expected(c, nullptr)) << name(c);
  }
}

// A terminal gets the texts in its locale's character set, converted from
// code page 866; where that locale is not installed but its name says UTF-8,
// in UTF-8. One in the C or POSIX locale gets the code page 866 bytes.
TEST(Texts, ToATerminalAsItsLocaleShowsThem) {
  std::string why;
  const std::string locales = testLocales(&why);
  if (locales.empty()) GTEST_SKIP() << why;
  // The missing locales are looked for only where the test's are.
  const std::string own = "LOCPATH=" + locales;
  struct Terminal {
    const char* name;
    const char* locale;            // LC_ALL, or "" for none
    std::vector<std::string> env;  // the rest of the environment
    const char* charset;           // what the terminal gets; null: code page 866
  } const terminals[] = {
      {"C.UTF-8", "C.UTF-8", {}, "UTF-8"},
      {"C", "C", {}, nullptr},
      {"POSIX", "POSIX", {}, nullptr},
      {"KOI8-R", "ru_RU.KOI8-R", {own}, "KOI8-R"},
      {"CP1251", "ru_RU.CP1251", {own}, "CP1251"},
      {"LANG a missing UTF-8 locale", "", {own, "LC_ALL=", "LC_CTYPE=", "LANG=ru_RU.UTF-8"}, "UTF-8"},
      {"LC_CTYPE a missing utf8 locale", "", {own, "LC_ALL=", "LC_CTYPE=xx_XX.utf8@euro", "LANG=C"}, "UTF-8"},
      {"LC_ALL a missing KOI8-R locale", "uk_UA.KOI8-U", {own}, nullptr},
  };
  for (const Terminal& t : terminals) {
    for (const Case& c : cases()) {
      TempDir d;
      Spawn s;
      SpawnOptions o;
      o.args = c.args;
      o.locale = t.locale;
      o.env = t.env;
      spawn(s, suiteBin(c.program), d.path, o);
      finish(s);
      EXPECT_EQ(s.screen, expected(c, t.charset)) << t.name << ": " << name(c);
    }
  }
}

// On a terminal the success text of relgen and tonepatch ends its row, so
// that the shell's prompt starts on one of its own; a pipe gets the DOS
// bytes, the text last.
TEST(Texts, SuccessEndsItsRowOnATerminal) {
  struct Rewriter {
    const char* program;
    const char* file;
    std::string text;
  } const rewriters[] = {
      {"relgen", "relgen.asm", "; h\r\n\tdb 1\r\n"},
      {"tonepatch", "exchsimu.asm", readFile(std::string(SAMPLES_DIR) + "/exchsimu.asm")},
  };
  for (const Rewriter& w : rewriters) {
    TempDir d;
    writeFile(d.file(w.file), w.text);
    Spawn s;
    spawn(s, suiteBin(w.program), d.path, {});
    EXPECT_EQ(finish(s), 0) << w.program;
    EXPECT_EQ(s.screen, "\r\nO.K.\r\n") << w.program;
    writeFile(d.file(w.file), w.text);
    RunResult r = runProgram(suiteBin(w.program), d.path);
    EXPECT_EQ(r.status, 0) << w.program;
    EXPECT_EQ(r.out, "\r\nO.K.") << w.program;
  }
}

}  // namespace
