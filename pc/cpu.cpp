// cpu — the CPU side of the Linux and Windows backends: the interrupt flag,
// the vector table, the master 8259 and the I/O port space, and the one
// place where an interrupt is taken.
//
// Interrupts are delivered as pc.h says, here alone (cpu_take_requested, at
// the boundaries machine.h's cpu_dispatch makes): there is no second thread
// and no signal, so the driver's state needs no locks.
#include "machine.h"
#include "pc.h"

CpuState cpuState;

namespace {

const unsigned short picCommand = 0x20;
const unsigned short picMask = 0x21;

pc_isr vectors[256];

}  // namespace

void cpu_take_interrupts() {
  serial_service(cpuState.pic.open());
  cpu_take_requested();
}

void cpu_take_requested() {
  CpuState& c = cpuState;
  I8259& pic = c.pic;
  pic.sample(serial_irq_lines());
  // Whatever a handler left requested (a loopback byte, another UART) is
  // taken before the call returns, so nothing takeable waits past it.
  for (int irq; (irq = pic.next()) >= 0;) {
    unsigned char bit = static_cast<unsigned char>(1 << irq);
    pic.irr &= static_cast<unsigned char>(~bit);
    pic.isr |= bit;
    pc_isr handler = vectors[irq + 8];
    // As the CPU does: the flag is clear in the handler and set again by its
    // return.
    c.interruptFlag = false;
    c.inHandler = true;
    if (handler) handler();
    else pic.isr &= static_cast<unsigned char>(~bit);  // nothing hooked: only the EOI
    c.inHandler = false;
    c.interruptFlag = true;
    pic.sample(serial_irq_lines());
  }
}

void cpu_reset() {
  cpuState = CpuState();
  for (pc_isr& v : vectors) v = nullptr;
}

unsigned char port_in(unsigned short port) {
  unsigned char v = 0xFF;  // an empty bus
  if (port == picCommand) v = cpuState.pic.readIsr ? cpuState.pic.isr : cpuState.pic.irr;
  else if (port == picMask) v = cpuState.pic.imr;
  else serial_read(port, &v);
  cpu_dispatch();
  return v;
}

void port_out(unsigned short port, unsigned char value) {
  if (port == picCommand) cpuState.pic.command(value);
  else if (port == picMask) cpuState.pic.imr = value;
  else serial_write(port, value);
  cpu_dispatch();
}

void cpu_disable() { cpuState.interruptFlag = false; }

void cpu_enable() {
  cpuState.interruptFlag = true;
  cpu_dispatch();
}

pc_isr vector_get(int vector) { return vector >= 0 && vector < 256 ? vectors[vector] : nullptr; }

void vector_set(int vector, pc_isr handler) {
  if (vector < 0 || vector >= 256) return;
  vectors[vector] = handler;
  cpu_dispatch();
}
