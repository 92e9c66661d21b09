// idle — pc_idle, pc_arrived, pc_hand_on and delay_ms of the Linux and Windows
// backends: the PC's side of every wait, over the system's wait for its
// console and its lines (backend.h).
//
// A byte that a UART already holds is handed on without any wait; else the
// UARTs say what the wait is for (serial_wants), the system waits, what it
// saw is read into the UARTs (serial_after_wait), and the interrupts that
// allows are taken before the call returns.
#include "backend.h"
#include "fsys.h"
#include "cpu.h"
#include "pc.h"
#include "uart.h"

namespace {

// An interrupt boundary, where a byte that a UART holds already, or that
// its line has for it without a wait, is handed on through its interrupt.
// 1 when an interrupt was taken.
int handOn() { return cpu_dispatch(); }

// One wait of up to `ms` for the lines and, with `console`, for the console
// and the break too (system_wait); then what came, into the UARTs and
// through their interrupts. 1 when a line brought a byte.
int waitOnce(int ms, bool console) {
  LineWait wait[4];
  serial_wants(wait, cpu_open_irqs());
  if (console) system_wait(wait, ms);
  else line_poll(wait, ms);
  int brought = serial_after_wait(wait);
  cpu_dispatch();
  return brought;
}

}  // namespace

void pc_idle(int ms) {
  // A byte to hand on first: in a stream of them this is the common case,
  // and taking it does no harm to a program that has a key or a break to see.
  if (handOn()) return;
  if (pc_break() || key_hit()) return;
  waitOnce(ms, true);
}

int pc_arrived() {
  if (handOn()) return 1;
  return waitOnce(0, false);
}

int pc_hand_on() { return handOn(); }

// A delay goes on serving the serial lines as pc_idle's wait does: what the
// board sends meanwhile reaches the driver, as it would on the PC, where the
// interrupts go on during the beep. It hands bytes on at no more than the
// pace of a 2400 bit/s line, so that a program that empties the driver's
// ring only between delays is never flooded with what the system kept for
// it (the rest waits where it is, as before).
void delay_ms(unsigned ms) {
  long long until = fsNowMs() + ms;
  const unsigned msPerByte = 4;
  for (unsigned handOns = ms / msPerByte + 1; handOns > 0; handOns--) {
    long long left = until - fsNowMs();
    if (left <= 0) return;
    if (!handOn()) waitOnce(static_cast<int>(left), false);
  }
  for (long long left; (left = until - fsNowMs()) > 0;) {
    LineWait none[4];
    line_poll(none, static_cast<int>(left));
  }
}
