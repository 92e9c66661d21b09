// tools/guarded and tools/check where no private mount namespace can be
// made (unshare fails, as it does for a user who is not root): each says so
// once and ends, running nothing, rather than run the tests unguarded or
// hand the work back and forth.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "run.h"

namespace {

TEST(Guarded, NoNamespaceRunsNothing) {
  TempDir d;
  // An unshare that fails as an unprivileged one does, first on PATH.
  mkdir(d.file("bin").c_str(), 0755);
  writeFile(d.file("bin/unshare"), "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n");
  chmod(d.file("bin/unshare").c_str(), 0755);
  const char* path = std::getenv("PATH");
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string guarded;  // the command it names as not run
  } cases[] = {
      {"a command", TOOLS_DIR "/guarded", {d.file("bin/ran")}, d.file("bin/ran")},
      {"tools/check", TOOLS_DIR "/check", {"ci"}, "tools/check"},
  };
  // What would show that the command ran after all.
  writeFile(d.file("bin/ran"), "#!/bin/sh\necho ran\n");
  chmod(d.file("bin/ran").c_str(), 0755);
  for (auto& c : cases) {
    RunOptions o;
    o.args = c.args;
    o.env = {"PATH=" + d.file("bin") + ":" + (path ? path : "/usr/bin:/bin"), "EXCHTOOLS_GUARDED="};
    // Only a run that goes round and round would take this long.
    o.timeout = 20;
    RunResult r = runProgram(c.program, d.path, o);
    EXPECT_EQ(r.status, 3) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "guarded: no private mount namespace can be made here (it needs root and unshare(1)), so the "
                     "serial devices cannot be masked; not running " +
                         c.guarded + "\n")
        << c.name;
  }
}

}  // namespace
