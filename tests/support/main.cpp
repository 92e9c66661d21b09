// The main of every test binary: GoogleTest's own, except that in CI
// (CI=true) a test that skips fails, saying the reason it gave. CI has
// everything .ci/run installs, so a skip there is something missing that
// the test was to check, and would otherwise pass unseen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool inCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

// Appended after the printer, it sees a test's end first (the ends go to
// the listeners in reverse order): the printer then reports the test as
// failed, and not as skipped, which ctest would take as a skip.
struct SkipIsAFailure : testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    const testing::TestResult* r = test.result();
    if (!r->Skipped()) return;
    std::string why;
    for (int i = 0; i < r->total_part_count(); i++)
      if (r->GetTestPartResult(i).skipped()) why = r->GetTestPartResult(i).message();
    ADD_FAILURE() << "skipped in CI (CI=true), where a skip is a failure: " << why;
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (inCi()) testing::UnitTest::GetInstance()->listeners().Append(new SkipIsAFailure);
  return RUN_ALL_TESTS();
}
