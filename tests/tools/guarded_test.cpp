// tools/guarded: what it masks, and, with tools/check, where no private
// mount namespace can be made (unshare fails, as it does for a user who is
// not root): each says so once and ends, running nothing, rather than run
// the tests unguarded or hand the work back and forth.
#include <gtest/gtest.h>

#include <cstdlib>
#include <glob.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "run.h"

namespace {

// A guard of its own (EXCHTOOLS_GUARDED unset, so it makes a namespace anew):
// inside it every real serial device, the system's console (on many a
// machine a live serial port: /sys/class/tty/console/active) and every
// virtual console is /dev/null, whatever the machine has of them; /dev/tty
// and ptmx, which the tests' own terminals need, are left alone.
TEST(Guarded, MasksTheSerialDevicesAndTheConsoles) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the guard's namespace";
  std::vector<std::string> masked;
  for (const char* pattern : {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/console", "/dev/tty[0-9]*"}) {
    glob_t g;
    if (glob(pattern, 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; i++) masked.push_back(g.gl_pathv[i]);
    globfree(&g);
  }
  ASSERT_FALSE(masked.empty());
  RunOptions o;
  o.args = {"/usr/bin/stat", "-c", "%n %t:%T"};
  for (const std::string& d : masked) o.args.push_back(d);
  o.args.insert(o.args.end(), {"/dev/tty", "/dev/ptmx"});
  o.env = {"EXCHTOOLS_GUARDED="};
  TempDir d;
  RunResult r = runProgram(TOOLS_DIR "/guarded", d.path, o);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const std::string& m : masked) expected += m + " 1:3\n";  // /dev/null, in hex as stat shows it
  expected += "/dev/tty 5:0\n/dev/ptmx 5:2\n";
  EXPECT_EQ(r.out, expected);
}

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
