// cpu — the CPU side of the Linux and Windows backends: the interrupt flag,
// the vector table, the master 8259 and the I/O port space.
//
// Interrupts are delivered as pc.h says, by cpu_take_interrupts alone, at
// the boundaries cpu_dispatch makes: there is no second thread and no
// signal, so the driver's state needs no locks.
#include "cpu.h"
#include "machine_hooks.h"
#include "pc.h"

CpuState cpuState;

int cpu_take_interrupts() {
  CpuState& c = cpuState;
  serial_service(c.pic.open());
  for (int taken = 0;; taken = 1) {
    c.pic.sample(serial_irq_lines());
    int irq = c.pic.acknowledge();
    if (irq < 0) return taken;
    pc_isr handler = c.vectors[irq + 8];
    if (!handler) {
      c.pic.command(static_cast<unsigned char>(I8259::specificEoi | irq));  // nothing hooked: only the EOI
      continue;
    }
    // As the CPU does: the flag is clear in the handler and set again by its
    // return.
    c.interruptFlag = false;
    c.inHandler = true;
    handler();
    c.interruptFlag = true;
    c.inHandler = false;
  }
}

void machine_reset() {
  serial_reset();
  cpuState = CpuState();
}

unsigned char port_in(unsigned short port) {
  I8259& pic = cpuState.pic;
  int v;
  if (port == I8259::commandPort) v = pic.readIsr ? pic.isr : pic.irr;
  else if (port == I8259::maskPort) v = pic.imr;
  else if ((v = serial_read(port, cpuState.inHandler)) < 0) v = 0xFF;  // an empty bus
  cpu_dispatch();
  return static_cast<unsigned char>(v);
}

void port_out(unsigned short port, unsigned char value) {
  if (port == I8259::commandPort) cpuState.pic.command(value);
  else if (port == I8259::maskPort) cpuState.pic.imr = value;
  else serial_write(port, value);
  cpu_dispatch();
}

void cpu_disable() { cpuState.interruptFlag = false; }

void cpu_enable() {
  cpuState.interruptFlag = true;
  cpu_dispatch();
}

pc_isr vector_get(int vector) { return vector >= 0 && vector < 256 ? cpuState.vectors[vector] : nullptr; }

void vector_set(int vector, pc_isr handler) {
  if (vector < 0 || vector >= 256) return;
  cpuState.vectors[vector] = handler;
  cpu_dispatch();
}
