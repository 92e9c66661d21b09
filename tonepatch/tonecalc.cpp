#include "tonecalc.h"

#include <cmath>

#include "numtext.h"

// A 16-bit phase accumulator advanced every 0.0002 s by frequency × 65536 ×
// 0.0002 turns over at the frequency. The step is worked out as an 8.8
// number: 2 × 128 × 0.0002 × frequency gives the high byte and a fraction,
// which counted in 1/256 gives the low byte.
const float toneScale = 2.0f;
const double halfTable = 128.0;
const double samplePeriod = 0.0002;
const float fractionUnit = 0.00390625f;  // 1/256: the low byte's unit
const float roundUpAt = 0.5f;

// A count is the time value ÷ 12; the high byte is split off by ÷ 256.
const float tickUnits = 12.0f;
const float byteRange = 256.0f;

// Products and quotients are formed in extended precision, as the DOS
// build's coprocessor formed them; what is stored is stored as double. For
// whole-number arguments the results cannot depend on it (the exact values
// keep well away from the points where truncation or rounding would change).

int calcTone(char* dst, double frequency) {
  double y = static_cast<double>(static_cast<long double>(toneScale) * halfTable * samplePeriod * frequency);
  double whole;
  double fraction = modf(y, &whole);
  unsigned char high = static_cast<unsigned char>(static_cast<int>(whole));

  double s = static_cast<double>(fraction / static_cast<long double>(fractionUnit));
  double sWhole;
  double sFraction = modf(s, &sWhole);
  unsigned char low = static_cast<unsigned char>(static_cast<int>(sWhole));
  if (sFraction >= roundUpAt) {
    low = static_cast<unsigned char>(low + 1);
    if (low == 0) high = static_cast<unsigned char>(high + 1);
  }
  hexWord(dst, high, low);
  return 1;
}

int calcCount(char* dst, double value) {
  double q = static_cast<double>(static_cast<long double>(value) / tickUnits / byteRange);
  double whole;
  modf(q, &whole);
  unsigned char high = static_cast<unsigned char>(static_cast<int>(whole));

  long double r = static_cast<long double>(value) / tickUnits - 256 * high;
  unsigned char low = static_cast<unsigned char>(static_cast<int>(r));
  hexWord(dst, high, low);
  return 1;
}
