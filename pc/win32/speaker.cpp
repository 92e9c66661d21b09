// speaker.cpp — the PC speaker and the delay of the Windows backend.
//
// Windows sounds a tone only for a length given in advance (Beep), so
// speaker_on plays the suite's one note, 100 ms, on a thread of its own, and
// the caller's delay runs meanwhile; speaker_off waits for the note to end.
// A machine without a speaker (or Wine, which rings the terminal's bell if
// standard error is one) stays quiet as the system has it.
//
// A delay goes on serving the serial lines as pc_idle's wait does: what the
// board sends meanwhile reaches the driver, as on the PC, where the
// interrupts go on during the beep; at no more than the pace of a 2400
// bit/s line, so that a program that empties the driver's ring only between
// delays is never flooded with what the system kept for it.
#include <windows.h>

#include "pc.h"
#include "win32.h"

namespace {

const unsigned long timerClock = 1193181;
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
  DWORD hz = static_cast<DWORD>(timerClock / divisor);
  noteHz = hz < lowestHz ? lowestHz : hz > highestHz ? highestHz : hz;
  note = CreateThread(nullptr, 0, play, nullptr, 0, nullptr);
}

void speaker_off() {
  if (!note) return;
  WaitForSingleObject(note, INFINITE);
  CloseHandle(note);
  note = nullptr;
}

void delay_ms(unsigned ms) {
  LARGE_INTEGER freq, start, now;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  const unsigned msPerByte = 4;  // 2400 bit/s: a byte each 4 ms or so
  for (unsigned handOn = ms / msPerByte + 1; handOn > 0; handOn--) {
    QueryPerformanceCounter(&now);
    long long elapsed = (now.QuadPart - start.QuadPart) * 1000 / freq.QuadPart;
    if (elapsed >= static_cast<long long>(ms)) return;
    HANDLE handles[8];
    int serialNow = 0;
    int n = win32_serial_waits(handles, 8, &serialNow);
    if (n == 0 && !serialNow) break;
    if (!serialNow) WaitForMultipleObjects(static_cast<DWORD>(n), handles, FALSE, static_cast<DWORD>(ms - elapsed));
    win32_serial_after_wait();
  }
  for (;;) {
    QueryPerformanceCounter(&now);
    long long elapsed = (now.QuadPart - start.QuadPart) * 1000 / freq.QuadPart;
    if (elapsed >= static_cast<long long>(ms)) return;
    // Sleep may end up to a clock tick early; the loop makes up for it.
    Sleep(static_cast<DWORD>(ms - elapsed));
  }
}
