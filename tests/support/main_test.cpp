// The main every test binary has (main.cpp): in CI a skip is a failure that
// gives the test's reason; elsewhere it stays a skip, saying why.
#include <gtest/gtest.h>

#include "run.h"

namespace {

TEST(TestMain, ASkipFailsInCiOnly) {
  struct Case {
    const char* ci;  // CI=
    int status;
    const char* says;  // in what it prints
  } cases[] = {
      {"true", 1, "skipped in CI (CI=true), where a skip is a failure: the probe's own reason"},
      {"", 0, "[  SKIPPED ] Probe.Skips"},
      {"false", 0, "[  SKIPPED ] Probe.Skips"},
  };
  for (auto& c : cases) {
    TempDir d;
    RunOptions o;
    o.env = {std::string("CI=") + c.ci};
    RunResult r = runProgram(suiteBin("skip_probe"), d.path, o);
    EXPECT_EQ(r.status, c.status) << "CI=" << c.ci << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << "CI=" << c.ci << "\n" << r.out;
    EXPECT_NE(r.out.find("the probe's own reason"), std::string::npos) << "CI=" << c.ci << "\n" << r.out;
    // ctest takes this line for a skip, whatever the status.
    if (c.status != 0) {
      EXPECT_EQ(r.out.find("[  SKIPPED ]"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("[       OK ] Probe.Passes"), std::string::npos) << "CI=" << c.ci << "\n" << r.out;
  }
}

}  // namespace
