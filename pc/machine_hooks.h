// machine_hooks.h — what the tests reach of the PC that the Linux and
// Windows backends model (cpu.h, uart.h), beyond what the backends use: the
// program's start again, and a UART driven from outside as a system's line
// would drive it. No backend includes it.
//   machine_reset              everything back to the start of the program
//   serial_reset               the UARTs and their lines alone back to it
//   uart_format                the line format that LCR bits 0..5 stand for
//   uart_receive_open / uart_transmit_waiting  a UART's receiver and transmitter as they stand
//   uart_received / uart_overrun  a byte into RBR; a byte lost before it got there
//   serial_ready               whether a UART holds a byte whose interrupt could be taken now
#pragma once

#include "backend.h"

// Back to the state at program start: the UARTs as serial_reset leaves
// them, the CPU side at power-on (cpu.cpp).
void machine_reset();

// Every line given back its settings and closed (line_reset), every UART
// and its IRQ line as before its first access, the BIOS table probed anew
// at its next use.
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

// 1 when a UART holds a received byte, not yet in RBR, that the next
// boundary would bring into RBR and whose interrupt `irqs` (cpu_open_irqs)
// lets through. No system call.
int serial_ready(unsigned char irqs);
