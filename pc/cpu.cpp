// cpu — the CPU side of the Linux and Windows backends: the interrupt flag,
// the vector table, the master 8259 and the I/O port space, and the one
// place where an interrupt is taken.
//
// Interrupts are delivered as pc.h says, here alone (cpu_dispatch): there
// is no second thread and no signal, so the driver's state needs no locks.
#include "backend.h"
#include "chips.h"
#include "pc.h"

namespace {

const unsigned short picCommand = 0x20;
const unsigned short picMask = 0x21;

I8259 pic;
bool interruptFlag = true;
bool inHandler = false;
pc_isr vectors[256];

}  // namespace

unsigned char cpu_open_irqs() {
  if (!interruptFlag || inHandler) return 0;
  return pic.open();
}

int cpu_in_handler() { return inHandler ? 1 : 0; }

void cpu_dispatch() {
  if (interruptFlag && !inHandler) serial_service(pic.open());
  pic.sample(serial_irq_lines());
  // Whatever a handler left requested (a loopback byte, another UART) is
  // taken before the call returns, so nothing takeable waits past it.
  while (interruptFlag && !inHandler) {
    int irq = pic.next();
    if (irq < 0) return;
    unsigned char bit = static_cast<unsigned char>(1 << irq);
    pic.irr &= static_cast<unsigned char>(~bit);
    pic.isr |= bit;
    pc_isr handler = vectors[irq + 8];
    // As the CPU does: the flag is clear in the handler and set again by its
    // return.
    interruptFlag = false;
    inHandler = true;
    if (handler) handler();
    else pic.isr &= static_cast<unsigned char>(~bit);  // nothing hooked: only the EOI
    inHandler = false;
    interruptFlag = true;
    pic.sample(serial_irq_lines());
  }
}

void cpu_reset() {
  pic = I8259();
  interruptFlag = true;
  inHandler = false;
  for (pc_isr& v : vectors) v = nullptr;
}

unsigned char port_in(unsigned short port) {
  unsigned char v = 0xFF;  // an empty bus
  if (port == picCommand) v = pic.readIsr ? pic.isr : pic.irr;
  else if (port == picMask) v = pic.imr;
  else serial_read(port, &v);
  cpu_dispatch();
  return v;
}

void port_out(unsigned short port, unsigned char value) {
  if (port == picCommand) pic.command(value);
  else if (port == picMask) pic.imr = value;
  else serial_write(port, value);
  cpu_dispatch();
}

void cpu_disable() { interruptFlag = false; }

void cpu_enable() {
  interruptFlag = true;
  cpu_dispatch();
}

pc_isr vector_get(int vector) { return vector >= 0 && vector < 256 ? vectors[vector] : nullptr; }

void vector_set(int vector, pc_isr handler) {
  if (vector < 0 || vector >= 256) return;
  vectors[vector] = handler;
  cpu_dispatch();
}
