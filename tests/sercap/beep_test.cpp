// Beep over a recording speaker: the divisor, the 100 ms, the order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "beep.h"
#include "pc.h"

namespace {
std::vector<std::string> calls;
}

void speaker_on(unsigned short divisor) { calls.push_back("on " + std::to_string(divisor)); }
void speaker_off() { calls.push_back("off"); }
void delay_ms(unsigned ms) { calls.push_back("delay " + std::to_string(ms)); }

namespace {

TEST(Beep, DividesTheTimerClockByTheTone) {
  struct Case {
    unsigned short tone;
    std::vector<std::string> calls;
  } cases[] = {
      {2000, {"on 596", "delay 100", "off"}},  // the one sercap sounds
      {1000, {"on 1193", "delay 100", "off"}},
      {65535, {"on 18", "delay 100", "off"}},
      {19, {"on 62799", "delay 100", "off"}},
      {18, {"on 65535", "delay 100", "off"}},  // the divisor no longer fits
      {0, {"delay 100"}},                      // no tone, still the time
  };
  for (const Case& c : cases) {
    calls.clear();
    Beep(c.tone);
    EXPECT_EQ(calls, c.calls) << c.tone;
  }
}

}  // namespace
