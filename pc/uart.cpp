// uart — the COM ports of the Linux and Windows backends: the BIOS table of
// serial bases and the equipment word, and at each base one 8250 register
// model over the line that the backend provides (backend.h).
//
// The line is the UART's wire, and every register is translated here into
// what the line speaks of: LCR and the divisor latch become data bits, stop
// bits, parity and a rate, MCR's DTR and RTS its outputs, LCR's break bit
// its break; THR writes to it, MSR shows its inputs. Only changes reach it.
// What it has brought waits in the UART's buffer, read a span at a time,
// and reaches RBR a byte at a time (backend.h).
//
// No two COM ports share a base, as in no PC's BIOS table: the lower COM
// number keeps the base its device gives (a UART's real address, or the
// standard base of the port where the device gives none, as a USB adapter
// does); a later port whose eight addresses would meet it gets the standard
// base of its own number, or where that is held too the first standard base
// that no port holds. The table then holds that base, and standard error
// says so, once per run.
#include <cstdio>

#include "machine.h"
#include "pc.h"
#include "why.h"

namespace {

const unsigned uartClock = 115200;  // 1.8432 MHz / 16

// A program that waits for THRE reads LSR in a loop, a bounded number of
// times; on the PC each read is an ISA bus cycle of about a microsecond, so
// that such a wait lasts what the count says, whatever the line does. Here
// a read that asked the line each time would cost a system call or two and
// spin. So while THR holds a byte its line has not taken, the line is
// asked again only after as many status reads as take a millisecond on the
// PC, and then with a wait of that millisecond for it to take the byte;
// the reads between show the UART as it was, its receiver too. A wait of
// 32767 reads thus lasts some 33 ms, as on the PC, and the received bytes
// still reach RBR, one at each look.
const int readsPerLook = 1000;
const int lookMs = 1;

// Received bytes read from the line at once, at most: what a terminal's
// kernel buffer holds.
const int heldSpace = 4096;

// The speeds of the PC's baud table and the other usual ones; a line that
// lacks a rate asked for gets the nearest of these.
const unsigned usualRates[] = {50,   75,   110,  134,  150,   200,   300,   600,   1200,
                               1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

unsigned nearestRate(unsigned rate) {
  unsigned best = usualRates[0];
  for (unsigned r : usualRates)
    if ((r > rate ? r - rate : rate - r) < (best > rate ? best - rate : rate - best)) best = r;
  return best;
}

unsigned char lcrOf(const LineFormat& f) {
  unsigned char lcr = static_cast<unsigned char>(f.dataBits >= 5 && f.dataBits <= 8 ? f.dataBits - 5 : 3);
  if (f.stopBits > 1) lcr |= 0x04;
  switch (f.parity) {
    case Parity::none: break;
    case Parity::odd: lcr |= 0x08; break;
    case Parity::even: lcr |= 0x18; break;
    case Parity::mark: lcr |= 0x28; break;
    case Parity::space: lcr |= 0x38; break;
  }
  return lcr;
}

// The UARTs whose lines are open, which alone have work at an interrupt
// boundary: live[0..liveCount).
struct Uart;
Uart* live[4];
int liveCount = 0;

// serialIrqLines is worked out again after every change that may move a
// UART's interrupt line (a register access that takes or brings a byte or
// clears an error, IER or MCR written, a byte come from the line): by
// postLines(u) after a change of u alone, which asks the other UARTs only
// when one of them shares u's IRQ (COM1 and COM3 do on a PC; shareIrqs
// marks which, as each line opens), and by postLines() after any change.
void postLines();
inline void postLines(Uart& u);
void shareIrqs();

// One 8250/16450 and what its line has been told. Everything a register
// access does happens in read / write.
struct Uart {
  int com = 0;              // 0 = COM1 .. 3 = COM4: its line
  unsigned short base = 0;  // 0: the COM port is absent
  int irq = -1;             // the IRQ its base gives on a PC, -1 beyond 7
  unsigned char irqBit = 0;  // its bit among the IRQ lines, 0 with no IRQ
  bool alone = true;        // no other open UART is on its IRQ
  bool attached = false;    // its line is open: from the first register access on
  bool failed = false;      // the line could not be opened at that access

  unsigned short divisor = 0;
  unsigned char rbr = 0, thr = 0, ier = 0, lcr = 0, mcr = 0, scr = 0;
  bool dataReady = false, overrun = false;
  bool thrWaiting = false;      // THR holds a byte the line has not taken
  unsigned char lastModem = 0;  // MSR bits 4..7 at the last MSR read
  unsigned char held[heldSpace];  // read from the line, not yet in RBR:
  int heldAt = 0, heldEnd = 0;    // held[heldAt..heldEnd) wait, in order
  int sinceLook = 0;            // LSR reads since the line was last asked, while THR waits
  bool quietRead = false;       // the last access was such a read, answered without the line

  // What the line has been told, so only changes reach it.
  unsigned char lineLcr = 0;
  unsigned short lineDivisor = 0;
  unsigned char lineModem = 0;  // DTR, RTS as driven

  // The IRQ bit that IER, MCR and the open line let through, worked out
  // again whenever one of those changes (gate): asked at every interrupt
  // boundary, so that there it costs a test. irqGate: OUT2 puts the
  // interrupt on the bus; rxGate: a received byte would raise it.
  unsigned char irqGate = 0, rxGate = 0;

  void gate() {
    irqGate = static_cast<unsigned char>(attached && irq >= 0 && (mcr & MCR_OUT2) ? 1 << irq : 0);
    rxGate = (ier & IER_Rx) && !(mcr & MCR_Loop) ? irqGate : 0;
  }

  // The first access: the registers as the line's own settings show them.
  bool attach() {
    if (attached) return true;
    if (failed) return false;
    LineSettings s{};
    if (!line_open(com, &s)) {
      failed = true;
      return false;
    }
    attached = true;
    live[liveCount++] = this;
    shareIrqs();
    unsigned d = s.rate ? (uartClock + s.rate / 2) / s.rate : 0;
    divisor = lineDivisor = static_cast<unsigned short>(d > 0xFFFF ? 0xFFFF : d);
    lcr = lineLcr = lcrOf(s.format);
    mcr = lineModem = static_cast<unsigned char>((s.dtr ? MCR_DTR : 0) | (s.rts ? MCR_RTS : 0));
    lastModem = modemInputs();
    gate();
    return true;
  }

  // MSR bits 4..7 as the line's inputs are.
  unsigned char modemInputs() const {
    LineInputs in = line_inputs(com);
    return static_cast<unsigned char>((in.cts ? MSR_CTS : 0) | (in.dsr ? MSR_DSR : 0) | (in.ri ? MSR_RI : 0) |
                                      (in.dcd ? MSR_DCD : 0));
  }

  bool holding() const { return heldAt < heldEnd; }

  // What the line has brought, into the empty buffer. Never waits.
  // Out of line, as every call that may reach the system: the common cases
  // around it stay a few tests.
  [[gnu::noinline]] void readLine() {
    if (holding()) return;
    bool lost = false;
    int n = line_read(com, held, heldSpace, &lost);
    if (lost) overrun = true;
    heldAt = 0;
    heldEnd = n > 0 ? n : 0;
  }

  void received(unsigned char b) {
    if (dataReady) overrun = true;
    rbr = b;
    dataReady = true;
  }

  // The next byte from the line into an empty RBR, if one has come. In
  // loopback the receiver hears only the transmitter. A handler's own reads
  // take nothing: the next byte comes with the next call into the stand-in.
  void fetch() {
    if (dataReady || (mcr & MCR_Loop) || cpu_in_handler()) return;
    if (!holding()) readLine();
    if (!holding()) return;
    rbr = held[heldAt++];
    dataReady = true;
  }

  // Hands the byte in THR to the line if it can take it now.
  void transmit() {
    if (thrWaiting && line_write(com, thr)) thrWaiting = false;
  }

  // THRE: THR is empty once the line took its byte. A byte the line refused
  // waits in THR, and THRE is clear until it is taken.
  bool transmitterEmpty() {
    transmit();
    return !thrWaiting;
  }

  // The UART would take its received-data interrupt at once, had it a byte.
  bool receiveOpen(unsigned char irqs) const { return (irqs & rxGate) && !dataReady; }

  // IIR shows an interrupt pending.
  bool pending() const { return ((ier & IER_Line) && overrun) || ((ier & IER_Rx) && dataReady); }

  unsigned char iir() const {
    if ((ier & IER_Line) && overrun) return IIR_LineStatus;
    if ((ier & IER_Rx) && dataReady) return IIR_Received;
    return IIR_None;
  }

  // The interrupt line: OUT2 gates onto the bus what IIR shows pending.
  bool irqLine() const { return irqGate && pending(); }

  // The line format and speed from LCR and the divisor latch.
  void applyLine() {
    unsigned char format = lcr & 0x3F;
    if (format == lineLcr && divisor == lineDivisor) return;
    // Divisor 0 divides by nothing a UART can do: the speed stays.
    unsigned rate = divisor ? (uartClock + divisor / 2) / divisor : 0;
    LineSet done = line_set_format(com, uart_format(format), rate);
    if (done == LineSet::noSuchRate) done = line_set_format(com, uart_format(format), nearestRate(rate));
    // A line that has not even the nearest keeps its speed.
    if (done == LineSet::later) return;
    lineLcr = format;
    lineDivisor = divisor;
  }

  // DTR and RTS as MCR drives them; in loopback the outputs are inactive.
  void applyModem() {
    unsigned char lines = (mcr & MCR_Loop) ? 0 : (mcr & (MCR_DTR | MCR_RTS));
    if (lines != lineModem) line_set_outputs(com, (lines & MCR_DTR) != 0, (lines & MCR_RTS) != 0);
    lineModem = lines;
  }

  [[gnu::noinline]] unsigned char read(int offset) {
    quietRead = false;
    switch (offset) {
      case 0:
        if (lcr & LCR_DLAB) return static_cast<unsigned char>(divisor & 0xFF);
        if (!dataReady) fetch();
        dataReady = false;
        return rbr;
      case 1:
        if (lcr & LCR_DLAB) return static_cast<unsigned char>(divisor >> 8);
        return ier;
      case 2: return iir();
      case 3: return lcr;
      case 4: return mcr;
      case 5: {
        unsigned char v = 0;
        if (thrWaiting) {
          if (++sinceLook < readsPerLook) {
            // Nor does the interrupt boundary that ends this read ask it.
            quietRead = true;
            if (dataReady) v |= LSR_DR;
            if (overrun) v |= LSR_OE;
            overrun = false;
            return v;
          }
          sinceLook = 0;
          line_wait(com, lookMs);
        }
        if (!dataReady) fetch();
        if (dataReady) v |= LSR_DR;
        if (overrun) v |= LSR_OE;
        if (transmitterEmpty()) v |= LSR_THRE;
        if (!thrWaiting && line_sent(com)) v |= LSR_TEMT;
        overrun = false;
        return v;
      }
      case 6: {
        unsigned char now;
        if (mcr & MCR_Loop) {
          now = 0;
          if (mcr & MCR_RTS) now |= MSR_CTS;
          if (mcr & MCR_DTR) now |= MSR_DSR;
          if (mcr & MCR_OUT1) now |= MSR_RI;
          if (mcr & MCR_OUT2) now |= MSR_DCD;
        } else {
          now = modemInputs();
        }
        // Deltas against the last read: a change that came and went between
        // two reads is not seen.
        unsigned char changed = now ^ lastModem, delta = 0;
        if (changed & MSR_CTS) delta |= 0x01;
        if (changed & MSR_DSR) delta |= 0x02;
        if ((lastModem & MSR_RI) && !(now & MSR_RI)) delta |= 0x04;
        if (changed & MSR_DCD) delta |= 0x08;
        lastModem = now;
        return now | delta;
      }
      default: return scr;
    }
  }

  void write(int offset, unsigned char value) {
    quietRead = false;
    switch (offset) {
      case 0:
        if (lcr & LCR_DLAB) {
          divisor = static_cast<unsigned short>((divisor & 0xFF00) | value);
        } else if (mcr & MCR_Loop) {
          received(value);
        } else if (!line_ended(com)) {
          // A byte written over one the line has not taken yet replaces it,
          // as on the chip.
          thr = value;
          thrWaiting = true;
          sinceLook = 0;
          transmit();
        }
        break;
      case 1:
        if (lcr & LCR_DLAB) divisor = static_cast<unsigned short>((divisor & 0x00FF) | (value << 8));
        else ier = value & 0x0F;
        gate();
        break;
      case 3: {
        unsigned char before = lcr;
        lcr = value;
        // The divisor and format take effect once the latch is closed again.
        if (!(value & LCR_DLAB)) applyLine();
        if ((before ^ lcr) & LCR_Break) line_set_break(com, (lcr & LCR_Break) != 0);
        break;
      }
      case 4:
        mcr = value & 0x1F;
        gate();
        applyModem();
        break;
      case 7: scr = value; break;
      default: break;  // IIR (no FIFO control on an 8250), LSR, MSR
    }
  }
};

Uart uarts[4];
bool probed = false;

// Whether the UARTs at bases a and b would answer at one address.
bool meet(unsigned short a, unsigned short b) { return a && b && (a > b ? a - b : b - a) < 8; }

// Whether a UART at `base` would meet that of a port other than `com`.
bool held(unsigned short base, int com) {
  for (int j = 0; j < 4; j++)
    if (j != com && meet(base, uarts[j].base)) return true;
  return false;
}

// A base of its own for COM port i, whose base meets a lower port's.
void moveApart(int i) {
  unsigned short from = uarts[i].base;
  int other = 0;
  while (!meet(from, uarts[other].base)) other++;
  unsigned short to = 0;
  if (!held(comStandardBase[i], i)) to = comStandardBase[i];
  for (int k = 0; k < 4 && !to; k++)
    if (!held(comStandardBase[k], i)) to = comStandardBase[k];
  uarts[i].base = to;
  char name[16], reason[128];
  snprintf(name, sizeof name, "COM%d", i + 1);
  snprintf(reason, sizeof reason, "its device's base %X is COM%d's; the BIOS table has COM%d at %X", from, other + 1,
           i + 1, to);
  why(name, reason);
}

// The BIOS table: each COM port as the backend finds it, no line opened,
// each at a base of its own.
void probe() {
  if (probed) return;
  probed = true;
  liveCount = 0;
  serialIrqLines = 0;
  for (int i = 0; i < 4; i++) {
    Uart& u = uarts[i];
    u = Uart();
    u.com = i;
    u.base = line_probe(i);
  }
  for (int i = 1; i < 4; i++)
    for (int j = 0; j < i; j++)
      if (meet(uarts[i].base, uarts[j].base)) {
        moveApart(i);
        break;
      }
  for (Uart& u : uarts) {
    if (!u.base) continue;
    int irq = (u.base >> 8) + 1;
    u.irq = irq <= 7 ? irq : -1;
    u.irqBit = static_cast<unsigned char>(u.irq >= 0 ? 1 << u.irq : 0);
  }
}

[[gnu::noinline]] void postLines() {
  unsigned char lines = 0;
  for (int i = 0; i < liveCount; i++)
    if (live[i]->irqLine()) lines |= live[i]->irqBit;
  serialIrqLines = lines;
}

inline void postLines(Uart& u) {
  if (u.irqLine()) serialIrqLines |= u.irqBit;
  else if (u.alone) serialIrqLines &= static_cast<unsigned char>(~u.irqBit);
  else postLines();
}

void shareIrqs() {
  for (Uart& u : uarts) {
    u.alone = true;
    for (int j = 0; j < liveCount; j++)
      if (live[j] != &u && live[j]->irq == u.irq) u.alone = false;
  }
}

// The UART at `port` the first time, its line opened.
[[gnu::noinline]] Uart* uartFirst(unsigned short port) {
  probe();
  for (Uart& u : uarts)
    if (u.base && port >= u.base && port < u.base + 8) return u.attach() ? &u : nullptr;
  return nullptr;
}

// A driver speaks to one UART again and again: the open ones answer first.
inline Uart* uartAt(unsigned short port) {
  for (int i = 0; i < liveCount; i++)
    if (static_cast<unsigned short>(port - live[i]->base) < 8) return live[i];
  return uartFirst(port);
}

}  // namespace

unsigned char serialIrqLines = 0;

unsigned short bios_serial_base(int index) {
  if (index < 0 || index >= 4) return 0;
  probe();
  return uarts[index].base;
}

unsigned short bios_equipment() {
  probe();
  int ports = 0;
  for (const Uart& u : uarts)
    if (u.base) ports++;
  return static_cast<unsigned short>(ports << 9);
}

namespace {

[[gnu::noinline]] int readRegister(unsigned short port) {
  Uart* u = uartAt(port);
  if (!u) return -1;
  int offset = port - u->base;
  unsigned char value = u->read(offset);
  // Only RBR and LSR reads change what the interrupt line shows (a byte
  // taken or fetched, an overrun cleared); the other registers read as
  // they stand.
  if (offset == 0 || offset == 5) postLines(*u);
  return value;
}

}  // namespace

int serial_read(unsigned short port) {
  // A handler taking the byte that raised its interrupt: the common read,
  // answered here as read(0) would answer it.
  if (liveCount) {
    Uart& u = *live[0];
    if (port == u.base && u.dataReady && !(u.lcr & LCR_DLAB)) {
      u.quietRead = false;
      u.dataReady = false;
      postLines(u);
      return u.rbr;
    }
  }
  return readRegister(port);
}

int serial_write(unsigned short port, unsigned char value) {
  Uart* u = uartAt(port);
  if (!u) return 0;
  u->write(port - u->base, value);
  postLines(*u);
  return 1;
}

void serial_service(unsigned char irqs) {
  for (int i = 0; i < liveCount; i++) {
    Uart& u = *live[i];
    if (u.quietRead) {
      u.quietRead = false;
      continue;
    }
    // A byte handed to the line leaves the interrupt line as it was (no
    // transmitter interrupt is modelled); a byte fetched into RBR may raise it.
    u.transmit();
    if (u.receiveOpen(irqs)) {
      u.fetch();
      postLines(u);
    }
  }
}

void serial_reset() {
  line_reset();
  for (Uart& u : uarts) u = Uart();
  liveCount = 0;
  serialIrqLines = 0;
  probed = false;
  cpu_reset();
}

int serial_ready() {
  unsigned char irqs = cpu_open_irqs();
  for (int i = 0; i < liveCount; i++)
    if (live[i]->holding() && live[i]->receiveOpen(irqs)) return 1;
  return 0;
}

int serial_hand_on() {
  // One open port, the common case, served here as serial_service would
  // serve it at the boundary: once a byte a pass of the capture loop.
  if (liveCount == 1 && !live[0]->quietRead) {
    Uart& u = *live[0];
    if (!u.holding() || !u.receiveOpen(cpu_open_irqs())) return 0;
    u.transmit();
    // receiveOpen says what fetch would ask: RBR empty, no loopback, not in
    // a handler. The byte's interrupt is then what its line shows.
    u.rbr = u.held[u.heldAt++];
    u.dataReady = true;
    serialIrqLines |= u.irqBit;
    cpu_take_requested();
    return 1;
  }
  if (!serial_ready()) return 0;
  cpu_dispatch();
  return 1;
}

void serial_wants(LineWait wait[4]) {
  unsigned char irqs = cpu_open_irqs();
  for (int com = 0; com < 4; com++) {
    const Uart& u = uarts[com];
    wait[com] = LineWait();
    if (!u.attached) continue;
    wait[com].receive = u.receiveOpen(irqs) && !u.holding();
    wait[com].transmit = u.thrWaiting;
  }
}

int serial_after_wait(const LineWait wait[4]) {
  int brought = 0;
  for (int com = 0; com < 4; com++) {
    Uart& u = uarts[com];
    if (!u.attached) continue;
    if (wait[com].came) {
      u.readLine();
      if (u.holding()) brought = 1;
    }
    u.transmit();
  }
  postLines();
  cpu_dispatch();
  return brought;
}

LineFormat uart_format(unsigned char lcr) {
  static const Parity parities[8] = {Parity::none, Parity::odd, Parity::none, Parity::even,
                                     Parity::none, Parity::mark, Parity::none, Parity::space};
  LineFormat f;
  f.dataBits = static_cast<unsigned char>(5 + (lcr & 0x03));
  f.stopBits = (lcr & 0x04) ? 2 : 1;
  f.parity = parities[(lcr >> 3) & 0x07];
  return f;
}

int uart_receive_open(int com, unsigned char irqs) { return uarts[com].receiveOpen(irqs) ? 1 : 0; }

int uart_transmit_waiting(int com) { return uarts[com].thrWaiting ? 1 : 0; }

void uart_received(int com, unsigned char byte) {
  uarts[com].received(byte);
  postLines(uarts[com]);
}

void uart_overrun(int com) {
  uarts[com].overrun = true;
  postLines(uarts[com]);
}
