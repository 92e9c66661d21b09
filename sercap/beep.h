// beep.h — the one sound of the suite, which sercap alone makes.
//   Beep   a 100 ms tone on the PC speaker
#pragma once

// Sounds the PC speaker at Tone Hz for 100 ms of wall-clock time and then
// silences it; returns only once the tone is over. The speaker is the one of
// the PC backend the program is linked with (pc.h): on Linux the console's
// tone generator, or else the terminal's bell. A Tone of 0 stays silent for
// the same 100 ms.
void Beep(unsigned short Tone);
