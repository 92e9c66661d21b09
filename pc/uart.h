// uart.h — the COM ports of the PC that the Linux and Windows backends
// model (uart.cpp): the BIOS table, and at each of its bases one 8250 over
// the line that the system provides (backend.h). What the CPU side
// (cpu.cpp) and the waits (idle.cpp) ask of them:
//   serial_read / serial_write      a register access at a UART's address
//   serial_irq_lines                which IRQ lines the UARTs hold up now
//   serial_service                  the UARTs' work at an interrupt boundary
//   serial_wants / serial_after_wait  what a wait includes, and what it brought
//
// The UARTs ask nothing of the CPU side: as on a PC, each raises or drops
// its interrupt line, and when an interrupt is taken is for the CPU side to
// say (cpu.h). Each UART's output is set in one place, after every
// register access, every byte brought into RBR, every overrun and every
// look at its line.
//
// The UART is an 8250 as the driver uses it: RBR, THR, the divisor latch
// (LCR bit 7), IER's received-data and line-status interrupts, IIR, LCR,
// MCR with loopback, LSR, MSR with its deltas, SCR; no FIFO, no THRE or
// modem-status interrupt. What its line has brought waits in the UART's own
// buffer; a byte reaches RBR only once RBR is empty, never in a handler,
// and only when its interrupt can be taken at once (serial_service) or the
// program reads RBR or LSR itself. The line is opened at the first access
// to its UART; where it cannot be, no UART answers.
#pragma once

#include "backend.h"

// What a UART answers at `port`; -1 when none sits there. `inHandler`: the
// read is a handler's own, which brings nothing new from the line into RBR
// (the next byte comes with the next call into the stand-in).
int serial_read(unsigned short port, bool inHandler);
// 1 when a UART took the write; 0 when none sits at `port`.
int serial_write(unsigned short port, unsigned char value);

// Bit n set: a UART wired to IRQ n holds its interrupt line up. Written by
// uart.cpp alone, as each UART's output changes, so that asking costs a
// load at every interrupt boundary.
extern unsigned char serialIrqLines;
inline unsigned char serial_irq_lines() { return serialIrqLines; }

// At an interrupt boundary: hands each UART's byte that waited in THR to its
// line, and for each UART on an IRQ of `irqs` (cpu_open_irqs) that would
// take a received byte's interrupt at once, its next received byte into
// RBR: one its buffer holds, else one its line has, read without a wait,
// unless the last wait left nothing on that line. Never waits.
void serial_service(unsigned char irqs);

// What the wait is to include for each line: a byte received where it
// could be handed on at once (RBR and the UART's buffer empty, its
// interrupt among `irqs`), room for THR's byte while one waits. Call it
// right before the wait.
void serial_wants(LineWait wait[4], unsigned char irqs);

// After the wait (or line_poll): reads what came on each line into its
// UART's buffer and hands THR's byte on; the interrupts this allows are for
// the caller to take (cpu_dispatch). A line the wait left empty (it saw
// nothing come, or its read took less than there was room for) is read at
// no boundary before the next wait. 1 when a line brought a byte.
int serial_after_wait(const LineWait wait[4]);
