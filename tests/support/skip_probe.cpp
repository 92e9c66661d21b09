// A test binary whose one test skips, for main_test: never registered as a
// test itself.
#include <gtest/gtest.h>

TEST(Probe, Skips) { GTEST_SKIP() << "the probe's own reason"; }

TEST(Probe, Passes) {}
