// cpu.h — the CPU side of the PC that the Linux and Windows backends model
// over their lines (cpu.cpp): the interrupt flag, the vectors, the master
// 8259 and the port space of pc.h, and the boundaries where interrupts are
// taken. The rest of that PC: uart.cpp the COM ports' 8250s and the BIOS
// table (uart.h), idle.cpp pc_idle, pc_arrived, pc_hand_on and delay_ms
// (pc.h); what only the tests reach of it is in machine_hooks.h.
//   CpuState / cpuState        the interrupt flag, whether a handler runs, the 8259, the vectors
//   cpu_open_irqs              the IRQs whose interrupt the CPU would take now
//   cpu_dispatch               an interrupt boundary
//   cpu_take_interrupts        the boundary where interrupts can be taken
//
// Calls go one way: idle.cpp asks the CPU side and the UARTs, the CPU side
// asks the UARTs (its port space, its boundaries), and the UARTs ask nothing
// above their lines: each raises or drops its IRQ line, which the 8259
// samples at every boundary.
//
// Interrupts are delivered as pc.h says, by cpu_take_interrupts alone. A
// received byte passes five interrupt boundaries on its way to the program
// (the handler's four calls and its return), where nothing can be taken: so
// the boundary's own test is inline here.
#pragma once

#include "chips.h"
#include "pc.h"
#include "uart.h"

struct CpuState {
  I8259 pic;
  pc_isr vectors[256] = {};
  bool interruptFlag = true;  // set, as a program finds it
  bool inHandler = false;     // a handler runs: nothing is taken until it returns
};
extern CpuState cpuState;

// The IRQs whose interrupt the CPU would take now: none while the interrupt
// flag is clear or a handler runs; else those the 8259 lets through
// (I8259::open).
inline unsigned char cpu_open_irqs() {
  return cpuState.interruptFlag && !cpuState.inHandler ? cpuState.pic.open() : 0;
}

// The boundary where interrupts can be taken: each UART takes at most one
// byte into RBR (serial_service), then every interrupt that can be taken now
// is taken. Whatever a handler left requested (a loopback byte, another
// UART) is taken before it returns, so nothing takeable waits past it. 1
// when it took one.
int cpu_take_interrupts();

// An interrupt boundary: 1 when it took an interrupt. While the flag is
// clear or a handler runs the 8259 only sees what the IRQ lines did, and
// nothing is taken.
inline int cpu_dispatch() {
  if (cpuState.interruptFlag && !cpuState.inHandler) return cpu_take_interrupts();
  cpuState.pic.sample(serial_irq_lines());
  return 0;
}
