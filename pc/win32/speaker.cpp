// speaker.cpp — the PC speaker of the Windows backend.
//
// Windows sounds a tone only for a length given in advance (Beep), so
// speaker_on plays the suite's one note, 100 ms, on a thread of its own, and
// the caller's delay runs meanwhile; speaker_off waits for the note to end.
// A machine without a speaker (or Wine, which rings the terminal's bell if
// standard error is one) stays quiet as the system has it.
#include <windows.h>

#include "chips.h"
#include "pc.h"
#include "win32.h"

namespace {

const DWORD noteMs = 100;
// What Beep can play.
const DWORD lowestHz = 37, highestHz = 32767;

HANDLE note = nullptr;
DWORD noteHz = 0;

DWORD WINAPI play(void*) {
  Beep(noteHz, noteMs);
  return 0;
}

}  // namespace

void speaker_on(unsigned short divisor) {
  speaker_off();
  if (divisor == 0) return;
  DWORD hz = static_cast<DWORD>(pitClock / divisor);
  noteHz = hz < lowestHz ? lowestHz : hz > highestHz ? highestHz : hz;
  note = CreateThread(nullptr, 0, play, nullptr, 0, nullptr);
}

void speaker_off() {
  if (!note) return;
  WaitForSingleObject(note, INFINITE);
  CloseHandle(note);
  note = nullptr;
}

