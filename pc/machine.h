// machine.h — the PC that the Linux and Windows backends model over their
// lines (backend.h): cpu.cpp the CPU side, uart.cpp the COM ports' 8250s and
// the BIOS table, idle.cpp pc_idle, pc_arrived and delay_ms.
//   cpu_open_irqs / cpu_in_handler  what the CPU would take now; whether a handler runs
//   cpu_dispatch / cpu_reset   the interrupt boundary; the CPU side at power-on
//   serial_read / serial_write a register access at a UART's address
//   serial_irq_lines           which IRQ lines the UARTs hold up now
//   serial_service             the UARTs' work at an interrupt boundary
//   serial_ready / serial_hand_on  whether a UART holds a byte it could hand on now; it handed on
//   serial_wants / serial_after_wait  what a wait includes, and what it brought
//   serial_reset               everything back to the start of the program (tests)
//   uart_format                the line format that LCR bits 0..5 stand for
//   uart_receive_open / uart_transmit_waiting / uart_received / uart_overrun
//                              a UART's state and its receiver, for tests
//
// Interrupts are delivered as pc.h says, by cpu_dispatch alone. A received
// byte passes five interrupt boundaries on its way to the program (the
// handler's four calls and its return), so what each boundary asks of the
// CPU and the UARTs is kept where a load answers it, inline here.
//
// The UART is an 8250 as the driver uses it: RBR, THR, the divisor latch
// (LCR bit 7), IER's received-data and line-status interrupts, IIR, LCR,
// MCR with loopback, LSR, MSR with its deltas, SCR; no FIFO, no THRE or
// modem-status interrupt. What its line has brought waits in the UART's own
// buffer (uart.cpp); a byte reaches RBR only once RBR is empty, never in a
// handler, and only when its interrupt can be taken at once (serial_service)
// or the program reads RBR or LSR itself. The line is opened at the first
// access to its UART; where it cannot be, no UART answers.
#pragma once

#include "backend.h"
#include "chips.h"
#include "pc.h"

// -- The COM ports (uart.cpp) --

// What a UART answers at `port`; -1 when none sits there.
int serial_read(unsigned short port);
// 1 when a UART took the write; 0 when none sits at `port`.
int serial_write(unsigned short port, unsigned char value);

// Bit n set: the UART wired to IRQ n holds its interrupt line up. Kept
// up to date by every change of a UART (uart.cpp), so asking costs a load.
extern unsigned char serialIrqLines;
inline unsigned char serial_irq_lines() { return serialIrqLines; }

// At an interrupt boundary: hands each UART's byte that waited in THR to its
// line, and for each UART on an IRQ of `irqs` that would take a received
// byte's interrupt at once, its next received byte into RBR. Never waits.
void serial_service(unsigned char irqs);

// 1 when a UART holds a received byte whose interrupt could be taken now:
// cpu_dispatch hands it on, and no wait is to be made. No system call.
int serial_ready();

// When serial_ready: takes the interrupt boundary that hands such a byte on
// (cpu_dispatch) and returns 1; else 0, and nothing is done.
int serial_hand_on();

// What the wait is to include for each line: a byte received where it
// could be handed on at once (RBR and the UART's buffer empty, the interrupt
// open), room for THR's byte while one waits. Call it right before the wait.
void serial_wants(LineWait wait[4]);

// After the wait (or line_poll): reads what came on each line into its
// UART's buffer, hands THR's byte on, and takes the interrupts that can be
// taken now (cpu_dispatch). 1 when a line brought a byte.
int serial_after_wait(const LineWait wait[4]);

// Back to the state at program start: every line given back its settings
// and closed (line_reset), the BIOS table probed anew at its next use, the
// CPU side at power-on (cpu_reset).
void serial_reset();

// The format that LCR bits 0..5 stand for.
LineFormat uart_format(unsigned char lcr);

// 1 when the UART of `com` has its line and would take the interrupt of a
// byte in RBR at once, had it one: RBR empty, IER bit 0, OUT2, no loopback,
// its IRQ among `irqs` (cpu_open_irqs).
int uart_receive_open(int com, unsigned char irqs);

// 1 while THR of `com` holds a byte that its line has not yet taken (LSR's
// THRE is clear).
int uart_transmit_waiting(int com);

// A byte into RBR of `com`, which it overruns (LSR bit 1) when RBR is still
// full; a byte lost before it reached RBR, which shows as an overrun too.
void uart_received(int com, unsigned char byte);
void uart_overrun(int com);

// -- The CPU side (cpu.cpp) --

struct CpuState {
  I8259 pic;
  pc_isr vectors[256] = {};
  // Why a boundary takes no interrupt now, one bit for each reason: the
  // interrupt flag is clear (cpuFlagClear), a handler runs (cpuInHandler).
  // 0: it takes what the 8259 lets through. One byte, so that each of the
  // boundaries a byte passes asks a single load.
  unsigned char held = 0;
};
const unsigned char cpuFlagClear = 1, cpuInHandler = 2;
extern CpuState cpuState;

// The IRQs whose interrupt the CPU would take now: none while the interrupt
// flag is clear or a handler runs; else those unmasked with nothing of the
// same or higher priority in service.
inline unsigned char cpu_open_irqs() { return cpuState.held ? 0 : cpuState.pic.open(); }

// 1 while a handler runs.
inline int cpu_in_handler() { return cpuState.held & cpuInHandler ? 1 : 0; }

// The boundary where interrupts can be taken: each UART takes at most one
// byte into RBR (serial_service), then every interrupt that can be taken now
// is taken.
void cpu_take_interrupts();

// The same without the UARTs' work: what they have asked for already is
// taken (serial_hand_on, which has done their work itself). Whatever a
// handler left requested (a loopback byte, another UART) is taken before
// it returns, so nothing takeable waits past it.
inline void cpu_take_requested() {
  CpuState& c = cpuState;
  I8259& pic = c.pic;
  for (;;) {
    pic.sample(serial_irq_lines());
    int irq = pic.next();
    if (irq < 0) return;
    unsigned char bit = static_cast<unsigned char>(1 << irq);
    pic.irr &= static_cast<unsigned char>(~bit);
    pic.isr |= bit;
    pc_isr handler = c.vectors[irq + 8];
    if (!handler) {
      pic.isr &= static_cast<unsigned char>(~bit);  // nothing hooked: only the EOI
      continue;
    }
    // As the CPU does: the flag is clear in the handler and set again by its
    // return.
    c.held = cpuFlagClear | cpuInHandler;
    handler();
    c.held = 0;
  }
}

// An interrupt boundary. While the flag is clear or a handler runs the 8259
// only sees what the IRQ lines did, and nothing is taken.
inline void cpu_dispatch() {
  if (!cpuState.held) cpu_take_interrupts();
  else cpuState.pic.sample(serial_irq_lines());
}

// The 8259, the interrupt flag and the vectors as at power-on.
void cpu_reset();
