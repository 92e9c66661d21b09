// cpu — the CPU side of the Linux and Windows backends: the interrupt flag,
// the vector table, the master 8259 and the I/O port space.
//
// Interrupts are delivered as pc.h says, by machine.h's cpu_take_requested
// alone, at the boundaries its cpu_dispatch makes: there is no second
// thread and no signal, so the driver's state needs no locks.
#include "machine.h"
#include "pc.h"

CpuState cpuState;

namespace {

const unsigned short picCommand = 0x20;
const unsigned short picMask = 0x21;

}  // namespace

void cpu_take_interrupts() {
  serial_service(cpuState.pic.open());
  cpu_take_requested();
}

void cpu_reset() { cpuState = CpuState(); }

unsigned char port_in(unsigned short port) {
  int v;
  if (port == picCommand) v = cpuState.pic.readIsr ? cpuState.pic.isr : cpuState.pic.irr;
  else if (port == picMask) v = cpuState.pic.imr;
  else if ((v = serial_read(port)) < 0) v = 0xFF;  // an empty bus
  cpu_dispatch();
  return static_cast<unsigned char>(v);
}

void port_out(unsigned short port, unsigned char value) {
  if (port == picCommand) cpuState.pic.command(value);
  else if (port == picMask) cpuState.pic.imr = value;
  else serial_write(port, value);
  cpu_dispatch();
}

void cpu_disable() { cpuState.held |= cpuFlagClear; }

void cpu_enable() {
  cpuState.held &= static_cast<unsigned char>(~cpuFlagClear);
  cpu_dispatch();
}

pc_isr vector_get(int vector) { return vector >= 0 && vector < 256 ? cpuState.vectors[vector] : nullptr; }

void vector_set(int vector, pc_isr handler) {
  if (vector < 0 || vector >= 256) return;
  cpuState.vectors[vector] = handler;
  cpu_dispatch();
}
