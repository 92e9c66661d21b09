#include "locales.h"

#include <locale.h>
#include <stdexcept>
#include <unistd.h>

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

}  // namespace

std::string testLocales(std::string* why) {
  static Folder made;
  static const TempDir& folder = *made.dir;
  static std::string failure = [] {
    // The UTF-8 terminal the tests set beside them is the C library's own.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!utf8) return std::string("no C.UTF-8 locale here");
    freelocale(utf8);
    for (const char* set : {"KOI8-R", "CP1251"}) {
      RunOptions o;
      o.args = {"-i", "ru_RU", "-f", set, folder.file(std::string("ru_RU.") + set)};
      RunResult r = runProgram("/usr/bin/localedef", folder.path, o);
      if (!fileExists(folder.file(std::string("ru_RU.") + set + "/LC_CTYPE")))
        return std::string("localedef cannot make ru_RU.") + set + " (Debian: locales): " + r.err;
    }
    return std::string();
  }();
  *why = failure;
  return failure.empty() ? folder.path : "";
}
