// calcTone and calcCount: the literal each value gives, against exact
// integer arithmetic over the whole range the firmware uses.
#include <gtest/gtest.h>
#include <string>

#include "tonecalc.h"

namespace {

// The literal a conversion writes; the character after the six must stay.
template <class F>
std::string literalOf(F conversion, double value) {
  char buf[8] = "#######";
  EXPECT_EQ(conversion(buf, value), 1);
  EXPECT_EQ(buf[6], '#') << "the seventh character was written for " << value;
  return std::string(buf, 6);
}

std::string hexLiteral(unsigned word) {
  char buf[8];
  snprintf(buf, sizeof buf, "0%04xh", word & 0xffff);
  return buf;
}

TEST(CalcTone, CheckValues) {
  struct Case {
    double frequency;
    const char* literal;
  } cases[] = {
      {0, "00000h"},    {1, "0000dh"},    {350, "011ech"},  {440, "01687h"},  {442, "016a1h"},
      {458, "01773h"},  {480, "01893h"},  {620, "01fbeh"},  {1400, "047aeh"}, {2300, "075c3h"},
      {331, "010f2h"},  {332, "01100h"},  {333, "0110dh"},  // 332: the low byte carries into the high
      {415, "0153fh"},  {4999, "0fff3h"}, {5000, "00000h"},
      {0.03814697265625, "00001h"},  // 1/2 of the low byte's unit, exactly: rounds up
      {4999.99, "00000h"},           // 65535.87: the carry wraps the high byte
  };
  for (auto& c : cases) EXPECT_EQ(literalOf(calcTone, c.frequency), c.literal) << c.frequency << " Hz";
}

TEST(CalcCount, CheckValues) {
  struct Case {
    double value;
    const char* literal;
  } cases[] = {
      {0, "00000h"},    {252, "00015h"},  {256, "00015h"},    {268, "00016h"},    {415, "00022h"},
      {895, "0004ah"},  {1000, "00053h"}, {1026, "00055h"},   {3062, "000ffh"},   {3742, "00137h"},
      {11, "00000h"},   {12, "00001h"},   {3071, "000ffh"},   {3072, "00100h"},   {786431, "0ffffh"},
      {786432, "00000h"}, {786444, "00001h"},
  };
  for (auto& c : cases) EXPECT_EQ(literalOf(calcCount, c.value), c.literal) << c.value;
}

TEST(CalcTone, EveryWholeFrequencyIsTheRoundedStep) {
  // frequency × 8192 / 625, rounded half up, in integers.
  for (unsigned f = 0; f <= 5000; f++) {
    std::string expected = hexLiteral((f * 8192 * 2 + 625) / 1250);
    ASSERT_EQ(literalOf(calcTone, f), expected) << f << " Hz";
  }
}

TEST(CalcCount, EveryWholeValueIsTheTruncatedCount) {
  for (unsigned v = 0; v <= 786432; v++) ASSERT_EQ(literalOf(calcCount, v), hexLiteral(v / 12)) << v;
}

}  // namespace
