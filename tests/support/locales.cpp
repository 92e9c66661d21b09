#include "locales.h"

#include <locale.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

#include "run.h"

namespace {

// The folder, removed at the end by the process that made it alone: a test's
// child that ends through exit must not take it from the tests after it.
struct Folder {
  pid_t maker = getpid();
  TempDir* dir = new TempDir;
  ~Folder() {
    if (getpid() == maker) delete dir;
  }
};

// Each {language, character set} compiled into `folder` as LANGUAGE.SET:
// "" when they all are, else why not.
std::string made(const TempDir& folder, const std::vector<std::pair<const char*, const char*>>& locales) {
  // The UTF-8 terminal the tests set beside them is the C library's own.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (!utf8) return "no C.UTF-8 locale here";
  freelocale(utf8);
  for (const auto& [language, set] : locales) {
    std::string name = std::string(language) + "." + set;
    RunOptions o;
    o.args = {"-i", language, "-f", set, folder.file(name)};
    RunResult r = runProgram("/usr/bin/localedef", folder.path, o);
    if (!fileExists(folder.file(name + "/LC_CTYPE")))
      return "localedef cannot make " + name + " (Debian: locales): " + r.err;
  }
  return "";
}

}  // namespace

std::string testLocales(std::string* why) {
  static Folder folder;
  static std::string failure = made(*folder.dir, {{"ru_RU", "KOI8-R"}, {"ru_RU", "CP1251"}});
  *why = failure;
  return failure.empty() ? folder.dir->path : "";
}

std::string testLanguageLocales(std::string* why) {
  static Folder folder;
  static std::string failure =
      made(*folder.dir, {{"ru_RU", "UTF-8"}, {"ru_RU", "KOI8-R"}, {"en_US", "ISO-8859-1"}});
  *why = failure;
  return failure.empty() ? folder.dir->path : "";
}
