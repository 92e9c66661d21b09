// idle — pc_idle, pc_arrived and delay_ms of the Linux and Windows
// backends: the PC's side of every wait, over the system's wait for its
// console and its lines (backend.h).
//
// A byte that a UART already holds is handed on without any wait; else the
// UARTs say what the wait is for (serial_wants), the system waits, and what
// it saw is read into the UARTs and its interrupts taken (serial_after_wait)
// before the call returns.
#include "machine.h"
#include "fsys.h"
#include "pc.h"

namespace {

[[gnu::noinline]] void idleWait(int ms) {
  if (pc_break() || key_hit()) return;
  LineWait wait[4];
  serial_wants(wait);
  system_wait(wait, ms);
  serial_after_wait(wait);
}

}  // namespace

void pc_idle(int ms) {
  // A byte to hand on first: in a stream of them this is the common case,
  // and taking it does no harm to a program that has a key or a break to see.
  if (serial_hand_on()) return;
  idleWait(ms);
}

int pc_arrived() {
  if (serial_hand_on()) return 1;
  LineWait wait[4];
  serial_wants(wait);
  line_poll(wait, 0);
  return serial_after_wait(wait);
}

// A delay goes on serving the serial lines as pc_idle's wait does: what the
// board sends meanwhile reaches the driver, as it would on the PC, where the
// interrupts go on during the beep. It hands bytes on at no more than the
// pace of a 2400 bit/s line, so that a program that empties the driver's
// ring only between delays is never flooded with what the system kept for
// it (the rest waits where it is, as before).
void delay_ms(unsigned ms) {
  long long until = fsNowMs() + ms;
  const unsigned msPerByte = 4;
  for (unsigned handOn = ms / msPerByte + 1; handOn > 0; handOn--) {
    long long left = until - fsNowMs();
    if (left <= 0) return;
    if (serial_hand_on()) continue;
    LineWait wait[4];
    serial_wants(wait);
    line_poll(wait, static_cast<int>(left));
    serial_after_wait(wait);
  }
  for (long long left; (left = until - fsNowMs()) > 0;) {
    LineWait none[4];
    line_poll(none, static_cast<int>(left));
  }
}
