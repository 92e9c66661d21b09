// emul — an emulated PC for the tests: 8250 UARTs, the master 8259, the
// CPU's interrupt flag and vector table, the BIOS words, a keyboard queue, a
// speaker and a virtual clock, all behind pc.h.
//
// Its 8250 is written apart from the Linux and Windows backends' one
// (pc/uart.cpp) on purpose: the driver's tests check its register writes
// against this one, a second reading of the chip that also has what those
// backends leave out (the THRE and modem-status interrupts, a transmitter
// held busy), so that a misreading in either shows as a difference.
#include "emul.h"

#include <deque>

#include "chips.h"
#include "pc.h"

namespace {

// One 8250/16450. Everything a register access does happens in read/write.
struct Uart {
  unsigned short base = 0;  // 0: no UART in this slot
  int irq = 0;
  unsigned short divisor = 0;
  unsigned char rbr = 0, thr = 0, ier = 0, lcr = 0, mcr = 0, lsr = LSR_THRE | LSR_TEMT, scr = 0;
  unsigned char inputs = 0;   // modem inputs from the line, MSR bits 4..7
  unsigned char delta = 0;    // MSR bits 0..3
  bool txInterrupt = false;   // the THRE interrupt is pending
  bool txBusy = false;        // the transmitter is busy and does not finish
  bool pending = false;       // THR holds a byte not yet sent
  std::vector<unsigned char> sent;

  // MSR bits 4..7 as the UART sees them: in loopback, MCR's outputs.
  unsigned char modemIn() const {
    if (!(mcr & MCR_Loop)) return inputs;
    unsigned char in = 0;
    if (mcr & MCR_RTS) in |= MSR_CTS;
    if (mcr & MCR_DTR) in |= MSR_DSR;
    if (mcr & MCR_OUT1) in |= MSR_RI;
    if (mcr & MCR_OUT2) in |= MSR_DCD;
    return in;
  }

  // Delta bits for a change of the seen inputs from `before`.
  void modemChanged(unsigned char before) {
    unsigned char now = modemIn();
    unsigned char changed = before ^ now;
    if (changed & MSR_CTS) delta |= MSR_DCTS;
    if (changed & MSR_DSR) delta |= MSR_DDSR;
    if ((before & MSR_RI) && !(now & MSR_RI)) delta |= MSR_TERI;  // trailing edge of RI
    if (changed & MSR_DCD) delta |= MSR_DDCD;
  }

  void received(unsigned char byte) {
    if (lsr & LSR_DR) lsr |= LSR_OE;
    rbr = byte;
    lsr |= LSR_DR;
  }

  // The byte in THR leaves: onto the line, or back to the receiver.
  void transmit() {
    pending = false;
    if (mcr & MCR_Loop) received(thr);
    else sent.push_back(thr);
    lsr |= LSR_THRE | LSR_TEMT;
    txInterrupt = true;
  }

  unsigned char iir() const {
    if ((ier & IER_Line) && (lsr & LSR_Errors)) return IIR_LineStatus;
    if ((ier & IER_Rx) && (lsr & LSR_DR)) return IIR_Received;
    if ((ier & IER_Tx) && txInterrupt) return IIR_Transmit;
    if ((ier & IER_Modem) && delta) return IIR_Modem;
    return IIR_None;
  }

  // The one place that decides the interrupt line: OUT2 gates the UART's
  // output onto the bus.
  bool irqLine() const { return (mcr & MCR_OUT2) && iir() != IIR_None; }

  unsigned char read(int offset) {
    switch (offset) {
      case RBR:
        if (lcr & LCR_DLAB) return static_cast<unsigned char>(divisor & 0xFF);  // DLL
        lsr &= static_cast<unsigned char>(~LSR_DR);
        return rbr;
      case IER:
        if (lcr & LCR_DLAB) return static_cast<unsigned char>(divisor >> 8);  // DLM
        return ier;
      case IIR: {
        unsigned char v = iir();
        if (v == IIR_Transmit) txInterrupt = false;
        return v;
      }
      case LCR: return lcr;
      case MCR: return mcr;
      case LSR: {
        unsigned char v = lsr;
        lsr &= static_cast<unsigned char>(~LSR_Errors);
        return v;
      }
      case MSR: {
        unsigned char v = static_cast<unsigned char>(modemIn() | delta);
        delta = 0;
        return v;
      }
      default: return scr;
    }
  }

  void write(int offset, unsigned char value) {
    switch (offset) {
      case THR:
        if (lcr & LCR_DLAB) {
          divisor = static_cast<unsigned short>((divisor & 0xFF00) | value);  // DLL
          break;
        }
        thr = value;
        pending = true;
        txInterrupt = false;
        lsr &= static_cast<unsigned char>(~(LSR_THRE | LSR_TEMT));
        if (!txBusy) transmit();
        break;
      case IER:
        if (lcr & LCR_DLAB) {
          divisor = static_cast<unsigned short>((divisor & 0x00FF) | (value << 8));  // DLM
          break;
        }
        // Enabling the THRE interrupt with THR empty raises it at once.
        if ((value & IER_Tx) && !(ier & IER_Tx) && (lsr & LSR_THRE)) txInterrupt = true;
        ier = value & IER_Bits;
        break;
      case IIR: break;  // no FIFO control on an 8250
      case LCR: lcr = value; break;
      case MCR: {
        unsigned char before = modemIn();
        mcr = value & MCR_Bits;
        modemChanged(before);
        break;
      }
      case LSR: case MSR: break;  // status registers: writes have no effect here
      default: scr = value; break;
    }
  }
};


struct Machine {
  Uart uarts[4];
  I8259 pic;
  bool interruptFlag = true;
  pc_isr vectors[256] = {};
  unsigned short biosTable[4] = {0x3F8, 0x2F8, 0, 0};
  unsigned short equipment = 2 << 9;
  std::vector<EmulEvent> trace;
  std::deque<int> keys;
  bool breakAsked = false;
  unsigned long clockMs = 0;
  std::vector<EmulSound> sounds;
  Machine() {
    uarts[0].base = 0x3F8;
    uarts[0].irq = 4;
    uarts[1].base = 0x2F8;
    uarts[1].irq = 3;
  }
};

Machine m;

Uart* uartAt(unsigned short port) {
  for (Uart& u : m.uarts)
    if (u.base && port >= u.base && port < u.base + 8) return &u;
  return nullptr;
}

unsigned char irqLines() {
  unsigned char lines = 0;
  for (const Uart& u : m.uarts)
    if (u.base && u.irqLine()) lines |= static_cast<unsigned char>(1 << u.irq);
  return lines;
}

void record(EmulKind kind, unsigned short port, unsigned char value) { m.trace.push_back({kind, port, value}); }

// Takes every interrupt that can be taken now. Called at the end of each
// call that may have changed a line, the mask or the flag; a handler's own
// calls come back here, and the 8259's in-service bit keeps its IRQ out.
void dispatch() {
  m.pic.sample(irqLines());
  while (m.interruptFlag) {
    int irq = m.pic.acknowledge();
    if (irq < 0) return;
    int vector = irq + 8;
    record(EmulKind::Interrupt, static_cast<unsigned short>(vector), 0);
    m.interruptFlag = false;
    if (m.vectors[vector]) m.vectors[vector]();
    else m.pic.command(static_cast<unsigned char>(I8259::specificEoi | irq));
    m.interruptFlag = true;
    m.pic.sample(irqLines());
  }
}

}  // namespace

unsigned char port_in(unsigned short port) {
  unsigned char v = 0xFF;
  if (port == I8259::commandPort) v = m.pic.readIsr ? m.pic.isr : m.pic.irr;
  else if (port == I8259::maskPort) v = m.pic.imr;
  else if (Uart* u = uartAt(port)) v = u->read(port - u->base);
  record(EmulKind::In, port, v);
  dispatch();
  return v;
}

void port_out(unsigned short port, unsigned char value) {
  record(EmulKind::Out, port, value);
  if (port == I8259::commandPort) m.pic.command(value);
  else if (port == I8259::maskPort) m.pic.imr = value;
  else if (Uart* u = uartAt(port)) u->write(port - u->base, value);
  dispatch();
}

void cpu_disable() {
  record(EmulKind::Cli, 0, 0);
  m.interruptFlag = false;
}

void cpu_enable() {
  record(EmulKind::Sti, 0, 0);
  m.interruptFlag = true;
  dispatch();
}

pc_isr vector_get(int vector) {
  record(EmulKind::GetVector, static_cast<unsigned short>(vector), 0);
  return vector >= 0 && vector < 256 ? m.vectors[vector] : nullptr;
}

void vector_set(int vector, pc_isr handler) {
  record(EmulKind::SetVector, static_cast<unsigned short>(vector), 0);
  if (vector < 0 || vector >= 256) return;
  m.vectors[vector] = handler;
  dispatch();
}

unsigned short bios_serial_base(int index) { return index >= 0 && index < 4 ? m.biosTable[index] : 0; }

unsigned short bios_equipment() { return m.equipment; }

// The PC's 80-column text mode.
unsigned short bios_screen_cols() { return 80; }

int key_hit() { return m.keys.empty() ? 0 : 1; }

int key_read() {
  if (m.keys.empty()) return -1;
  int k = m.keys.front();
  m.keys.pop_front();
  return k;
}

void speaker_on(unsigned short divisor) { m.sounds.push_back({m.clockMs, divisor}); }

void speaker_off() { m.sounds.push_back({m.clockMs, 0}); }

void delay_ms(unsigned ms) { m.clockMs += ms; }

void pc_idle(int ms) {
  if (ms > 0 && m.keys.empty() && !m.breakAsked) m.clockMs += static_cast<unsigned>(ms);
}

int pc_break() { return m.breakAsked ? 1 : 0; }

// The tests hand the emulated UARTs their bytes themselves: nothing waits
// anywhere else.
int pc_arrived() { return 0; }
int pc_hand_on() { return 0; }

// The emulated PC's ports are what the test made them: nothing to explain.
int pc_serial_failed(int) { return 0; }

void pc_serial_why(int) {}

int pc_serial_name(int, char*, unsigned) { return 0; }

void emul_reset() { m = Machine(); }

void emul_set_bios(int index, unsigned short base) {
  if (index >= 0 && index < 4) m.biosTable[index] = base;
}

void emul_set_equipment(unsigned short word) { m.equipment = word; }

void emul_set_uart(int slot, unsigned short base, int irq) {
  if (slot < 0 || slot >= 4) return;
  m.uarts[slot] = Uart();
  m.uarts[slot].base = base;
  m.uarts[slot].irq = irq & 7;
  dispatch();
}

EmulUart emul_uart(unsigned short base) {
  Uart* u = uartAt(base);
  if (!u || u->base != base) return EmulUart{};
  return EmulUart{u->divisor, u->rbr, u->ier, u->iir(), u->lcr, u->mcr, u->lsr,
                  static_cast<unsigned char>(u->modemIn() | u->delta), u->scr};
}

int emul_receive(unsigned short base, unsigned char byte) {
  Uart* u = uartAt(base);
  if (!u || u->base != base || (u->mcr & MCR_Loop)) return 0;
  u->received(byte);
  dispatch();
  return 1;
}

std::vector<unsigned char> emul_transmitted(unsigned short base) {
  Uart* u = uartAt(base);
  if (!u || u->base != base) return {};
  std::vector<unsigned char> out;
  out.swap(u->sent);
  return out;
}

void emul_set_modem(unsigned short base, unsigned char inputs) {
  Uart* u = uartAt(base);
  if (!u || u->base != base) return;
  unsigned char before = u->modemIn();
  u->inputs = inputs & 0xF0;
  u->modemChanged(before);
  dispatch();
}

void emul_hold_transmitter(unsigned short base, int hold) {
  Uart* u = uartAt(base);
  if (!u || u->base != base) return;
  u->txBusy = hold != 0;
  if (u->txBusy) {
    u->lsr &= static_cast<unsigned char>(~(LSR_THRE | LSR_TEMT));
    u->txInterrupt = false;
  } else if (u->pending) {
    u->transmit();
  } else {
    u->lsr |= LSR_THRE | LSR_TEMT;
    u->txInterrupt = true;
  }
  dispatch();
}

const std::vector<EmulEvent>& emul_trace() { return m.trace; }

void emul_clear_trace() { m.trace.clear(); }

int emul_cpu_enabled() { return m.interruptFlag ? 1 : 0; }

EmulPic emul_pic() { return EmulPic{m.pic.imr, m.pic.irr, m.pic.isr}; }

void emul_key(int code) { m.keys.push_back(code); }

void emul_break() { m.breakAsked = true; }

const std::vector<EmulSound>& emul_sounds() { return m.sounds; }

unsigned long emul_now_ms() { return m.clockMs; }
