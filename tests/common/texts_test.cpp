// Every program's texts reach the console in the build's character set:
// code page 866, or UTF-8 in a UTF-8 console build. One message or usage
// text of each program, as a user's shell sees it.
#include <gtest/gtest.h>

#include "run.h"

namespace {

// The console's bytes of a text, DOS line ends included.
std::string console(const std::string& utf8) { return crlf(SUITE_CONSOLE_UTF8 ? utf8 : cp866(utf8)); }

TEST(Texts, EachProgramInTheConsoleCharset) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"relgen", {}, console("Ошибка открытия файла relgen.asm\n")},
      {"tonepatch", {}, console("Ошибка открытия файла exchsimu.asm\n")},
      {"hexout", {}, console("Преобразование двоичного файла в текстовый\n"
                             "Формат командной строки - \n"
                             "  hexout.exe fileName.bin\n"
                             "   где\n"
                             "     fileName - название входного файла\n"
                             "\n")},
      {"hexout", {"x.txt"}, console("\nПравильно укажите filename.bin, пожайлуста...\n")},
      {"hexout", {"none.bin"}, console("Ошибка открытия файла none.bin\n")},
      // A build whose ports are in the folder it runs in: this one has none.
      {"sercap_t1", {"out.bin"}, console("На вашей машине нету портов COM!\n")},
  };
  for (auto& c : cases) {
    TempDir d;
    RunOptions o;
    o.args = c.args;
    RunResult r = runProgram(suiteBin(c.program), d.path, o);
    EXPECT_EQ(r.out, c.out) << c.program << " " << testing::PrintToString(c.args);
  }
}

}  // namespace
