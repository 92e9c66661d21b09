#include "beep.h"

#include "chips.h"
#include "pc.h"

namespace {

const unsigned beepMs = 100;

}  // namespace

void Beep(unsigned short Tone) {
  if (Tone == 0) {
    delay_ms(beepMs);
    return;
  }
  // The interval timer's channel 2 divides its clock down to the tone.
  // Below 19 Hz the divisor no longer fits the timer's 16 bits: the lowest
  // tone it can make stands in.
  unsigned long divisor = pitClock / Tone;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  speaker_on(static_cast<unsigned short>(divisor));
  delay_ms(beepMs);
  speaker_off();
}
