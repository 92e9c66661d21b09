#include "locales.h"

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
