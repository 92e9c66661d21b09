#include "beep.h"

#include "pc.h"

namespace {

// The interval timer's input clock: channel 2 divides it down to the tone.
const unsigned long timerClock = 1193181;
const unsigned beepMs = 100;

}  // namespace

void Beep(unsigned short Tone) {
  if (Tone == 0) {
    delay_ms(beepMs);
    return;
  }
  // Below 19 Hz the divisor no longer fits the timer's 16 bits: the lowest
  // tone it can make stands in.
  unsigned long divisor = timerClock / Tone;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  speaker_on(static_cast<unsigned short>(divisor));
  delay_ms(beepMs);
  speaker_off();
}
