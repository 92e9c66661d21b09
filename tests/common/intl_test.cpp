// The reason lines follow the user's language, and nothing else does: on a
// terminal of a Russian locale (UTF-8 or KOI8-R, made in the test's own
// folder) they are Russian in its character set, the system's words
// (strerror) with them; on C.UTF-8 English; LANGUAGE=ru makes an English
// UTF-8 terminal Russian, but not a C one nor one whose set has no
// Cyrillic (ISO-8859-1). The programs' own texts on standard output stay
// exactly as they are on every one of them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "intl.h"
#include "locales.h"
#include "ptyrun.h"
#include "run.h"

namespace {

struct Case {
  const char* program;
  std::string text;     // standard output's text, in UTF-8 as the sources hold it
  std::string english;  // the reason line, as the code says it
  std::string russian;  // as po/ru.po (and the C library's catalogue) say it
};

// One reason of the suite's catalogue, and one of the system's words.
std::vector<Case> cases() {
  return {
      {"hexout",
       "Преобразование двоичного файла в текстовый\n"
       "Формат командной строки - \n"
       "  hexout.exe fileName.bin\n"
       "   где\n"
       "     fileName - название входного файла\n"
       "\n",
       "hexout: no file name given: hexout name.bin\n", "hexout: не указано имя файла: hexout имя.bin\n"},
      {"relgen", "Ошибка открытия файла relgen.asm\n", "relgen: relgen.asm: No such file or directory\n",
       "relgen: relgen.asm: Нет такого файла или каталога\n"},
  };
}

struct Terminal {
  const char* name;
  const char* locale;            // LC_ALL; "" for none (LANG then, in env)
  std::vector<std::string> env;  // the rest of the environment, LOCPATH added
  const char* charset;           // the terminal's set; null: it gets code page 866
  bool russian;                  // whether the reason is Russian there
};

std::vector<Terminal> terminals() {
  return {
      {"ru_RU.UTF-8", "ru_RU.UTF-8", {}, "UTF-8", true},
      {"LANG=ru_RU.UTF-8", "", {"LANG=ru_RU.UTF-8"}, "UTF-8", true},
      {"ru_RU.KOI8-R", "ru_RU.KOI8-R", {}, "KOI8-R", true},
      {"C.UTF-8", "C.UTF-8", {}, "UTF-8", false},
      {"C.UTF-8, LANGUAGE=ru", "C.UTF-8", {"LANGUAGE=ru"}, "UTF-8", true},
      {"C, LANGUAGE=ru", "C", {"LANGUAGE=ru"}, nullptr, false},
      {"en_US.ISO-8859-1, LANGUAGE=ru", "en_US.ISO-8859-1", {"LANGUAGE=ru"}, "ISO-8859-1", false},
  };
}

// A text as the terminal shows it: code page 866 where it gets those bytes,
// else in its set; ISO-8859-1 has a "?" for each Cyrillic letter, which it
// lacks (these texts have no other letter beyond ASCII).
std::string shown(const std::string& utf8, const char* charset) {
  if (!charset) return cp866(utf8);
  std::string set = charset;
  if (set == "UTF-8") return utf8;
  if (set != "ISO-8859-1") return inCharset(utf8, charset);
  std::string t;
  for (unsigned char c : utf8)
    if (c < 0x80) t += static_cast<char>(c);
    else if (c >= 0xc0) t += '?';
  return t;
}

TEST(ReasonLines, InTheTerminalsLanguage) {
  std::string why;
  const std::string locales = testLanguageLocales(&why);
  if (locales.empty()) GTEST_SKIP() << why;
  for (const Terminal& t : terminals()) {
    for (const Case& c : cases()) {
      TempDir d;
      Spawn s;
      SpawnOptions o;
      o.consoleErr = true;
      o.locale = t.locale;
      o.env = t.env;
      o.env.push_back("LOCPATH=" + locales);
      spawn(s, suiteBin(c.program), d.path, o);
      EXPECT_EQ(finish(s), 1) << t.name << ": " << c.program;
      // The reason comes after the text, on a row of its own, and is not
      // the DOS program's: its line ends as the system's lines do.
      std::string reason = t.russian ? c.russian : c.english;
      EXPECT_EQ(s.screen, crlf(shown(c.text, t.charset)) + shown(reason, t.charset)) << t.name << ": " << c.program;
    }
  }
}

// To a pipe the programs' texts are the code page 866 bytes whatever the
// locale, as scripts compare them; the reason still follows the language,
// as any program's words on standard error do.
TEST(ReasonLines, ToAPipeTheTextsStayTheirBytes) {
  std::string why;
  const std::string locales = testLanguageLocales(&why);
  if (locales.empty()) GTEST_SKIP() << why;
  for (const Case& c : cases()) {
    for (bool russian : {true, false}) {
      TempDir d;
      RunOptions o;
      o.env = {"LOCPATH=" + locales, russian ? "LC_ALL=ru_RU.UTF-8" : "LC_ALL=C.UTF-8"};
      RunResult r = runProgram(suiteBin(c.program), d.path, o);
      EXPECT_EQ(r.status, 1) << c.program;
      EXPECT_EQ(r.out, crlf(cp866(c.text))) << c.program << (russian ? " ru" : " en");
      EXPECT_EQ(r.err, russian ? c.russian : c.english) << c.program;
    }
  }
}

// A count takes the form its language's rule asks (Russian: 1, 21: one
// form; 2 to 4, 22: another; 5 to 20, 11, 111: the third), the English
// form where no translation is asked. In this process: the test binary's
// catalogue is the programs', beside it.
TEST(ReasonLines, ACountInTheFormItsLanguageAsks) {
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANGUAGE", "ru", 1);
  const struct {
    unsigned long long n;
    const char* text;
  } forms[] = {
      {1, "%s: %zu байт"}, {21, "%s: %zu байт"}, {2, "%s: %zu байта"}, {4, "%s: %zu байта"}, {22, "%s: %zu байта"},
      {5, "%s: %zu байт"}, {11, "%s: %zu байт"}, {12, "%s: %zu байт"}, {111, "%s: %zu байт"}, {0, "%s: %zu байт"},
  };
  for (const auto& f : forms) EXPECT_STREQ(trn("%s: %zu byte", "%s: %zu bytes", f.n), f.text) << f.n;
  EXPECT_STREQ(tr("the file is as it was"), "файл остался прежним");
}

}  // namespace
