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
// The other way, the UART speaks only through its interrupt output, which
// update sets after everything that may change it, as one chip's pin: the
// IRQ lines (uart.h) are what those outputs drive, and the CPU side samples
// them at its interrupt boundaries.
//
// No two COM ports share a base, as in no PC's BIOS table: the lower COM
// number keeps the base its device gives (a UART's real address, or the
// standard base of the port where the device gives none, as a USB adapter
// does); a later port whose eight addresses would meet it gets the standard
// base of its own number, or where that one is taken too the first standard
// base that no port has. The table then holds that base, and standard error
// says so, once per run.
#include <cstdio>

#include "backend.h"
#include "chips.h"
#include "intl.h"
#include "machine_hooks.h"
#include "pc.h"
#include "uart.h"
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
// still reach RBR, one at each such wait.
const int statusReadsPerWait = 1000;
const int transmitWaitMs = 1;

// Received bytes read from the line at once, at most: what a terminal's
// kernel buffer holds.
const int fromLineSpace = 4096;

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

// LCR bits 0..5 for a line format; uart_format, below, reads them back.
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

}  // namespace

LineFormat uart_format(unsigned char lcr) {
  static const Parity parities[8] = {Parity::none, Parity::odd, Parity::none, Parity::even,
                                     Parity::none, Parity::mark, Parity::none, Parity::space};
  LineFormat f;
  f.dataBits = static_cast<unsigned char>(5 + (lcr & 0x03));
  f.stopBits = (lcr & 0x04) ? 2 : 1;
  f.parity = parities[(lcr >> 3) & 0x07];
  return f;
}

namespace {

// One 8250/16450 and what its line has been told. Everything a register
// access does happens in read / write; what its interrupt output shows is
// set by update (below) alone.
struct Uart {
  int com = 0;              // 0 = COM1 .. 3 = COM4: its line
  unsigned short base = 0;  // 0: the COM port is absent
  unsigned char irqLine = 0;  // the 8259 input its output drives, as its bit (comIrq); 0 for none
  bool attached = false;    // its line is open: from the first register access on
  bool failed = false;      // the line could not be opened at that access, or failed a setting after it

  unsigned short divisor = 0;
  unsigned char rbr = 0, thr = 0, ier = 0, lcr = 0, mcr = 0, scr = 0;
  bool dataReady = false, overrun = false;
  bool thrWaiting = false;      // THR holds a byte the line has not taken
  unsigned char lastModem = 0;  // MSR bits 4..7 at the last MSR read
  bool irqOut = false;          // its interrupt output, as update last set it
  int fromLineAt = 0, fromLineEnd = 0;  // fromLine[fromLineAt..fromLineEnd) wait for RBR, in order
  int readsSinceWait = 0;       // LSR reads since the line was last waited for, while THR waits
  bool quietRead = false;       // the last access was such a read, answered without the line
  // The last wait left nothing on the line: it saw nothing come there, or
  // read less than there was room for. Until the next wait no interrupt
  // boundary reads the line again, as it would find nothing; the program's
  // own reads of RBR and LSR still ask it, as a polled receiver needs.
  bool lineEmpty = false;

  // What the line has been told, so only changes reach it.
  unsigned char lineLcr = 0;
  unsigned short lineDivisor = 0;
  unsigned char lineModem = 0;  // DTR, RTS as driven

  unsigned char fromLine[fromLineSpace];  // read from the line, not yet in RBR

  // The first access: the registers as the line's own settings show them.
  bool attach();
  // The line refused what the registers asked of it: from here on the UART
  // answers no more, as an absent one.
  void detach();

  // MSR bits 4..7 as the line's inputs are.
  unsigned char modemInputs() const {
    LineInputs in = line_inputs(com);
    return static_cast<unsigned char>((in.cts ? MSR_CTS : 0) | (in.dsr ? MSR_DSR : 0) | (in.ri ? MSR_RI : 0) |
                                      (in.dcd ? MSR_DCD : 0));
  }

  // Bytes the line brought wait for RBR.
  bool lineBytesWait() const { return fromLineAt < fromLineEnd; }

  // What the line has brought, into the empty buffer; how many bytes. Never
  // waits.
  int readLine() {
    if (lineBytesWait()) return 0;
    bool lost = false;
    int n = line_read(com, fromLine, fromLineSpace, &lost);
    if (lost) overrun = true;
    fromLineAt = 0;
    fromLineEnd = n > 0 ? n : 0;
    return fromLineEnd;
  }

  void received(unsigned char b) {
    if (dataReady) overrun = true;
    rbr = b;
    dataReady = true;
  }

  // The next byte from the line into an empty RBR, if one has come. In
  // loopback the receiver hears only the transmitter.
  void fetch() {
    if (dataReady || (mcr & MCR_Loop)) return;
    if (!lineBytesWait()) readLine();
    if (!lineBytesWait()) return;
    rbr = fromLine[fromLineAt++];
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

  // The UART would take its received-data interrupt at once, had it a byte:
  // RBR empty, IER bit 0, OUT2 without loopback, its IRQ among `irqs`.
  bool receiveOpen(unsigned char irqs) const {
    return attached && (irqs & irqLine) && (mcr & (MCR_OUT2 | MCR_Loop)) == MCR_OUT2 && (ier & IER_Rx) &&
           !dataReady;
  }

  unsigned char iir() const {
    if ((ier & IER_Line) && overrun) return IIR_LineStatus;
    if ((ier & IER_Rx) && dataReady) return IIR_Received;
    return IIR_None;
  }

  // The line format and speed from LCR and the divisor latch.
  void applyLine() {
    unsigned char format = lcr & LCR_Format;
    if (format == lineLcr && divisor == lineDivisor) return;
    // Divisor 0 divides by nothing a UART can do: the speed stays.
    unsigned rate = divisor ? (uartClock + divisor / 2) / divisor : 0;
    LineSet done = line_set_format(com, uart_format(format), rate);
    if (done == LineSet::noSuchRate) done = line_set_format(com, uart_format(format), nearestRate(rate));
    if (done == LineSet::failed) return detach();
    // A line that has not even the nearest keeps its speed.
    if (done == LineSet::later) return;
    lineLcr = format;
    lineDivisor = divisor;
  }

  // DTR and RTS as MCR drives them; in loopback the outputs are inactive.
  void applyModem() {
    unsigned char outputs = (mcr & MCR_Loop) ? 0 : (mcr & (MCR_DTR | MCR_RTS));
    if (outputs != lineModem) line_set_outputs(com, (outputs & MCR_DTR) != 0, (outputs & MCR_RTS) != 0);
    lineModem = outputs;
  }

  // LSR, whose read clears the overrun it shows.
  unsigned char lineStatus(bool inHandler) {
    unsigned char v = 0;
    if (thrWaiting) {
      if (++readsSinceWait < statusReadsPerWait) {
        // Nor does the interrupt boundary that ends this read ask the line.
        quietRead = true;
        if (dataReady) v |= LSR_DR;
        if (overrun) v |= LSR_OE;
        overrun = false;
        return v;
      }
      readsSinceWait = 0;
      line_wait(com, transmitWaitMs);
    }
    if (!dataReady && !inHandler) fetch();
    if (dataReady) v |= LSR_DR;
    if (overrun) v |= LSR_OE;
    if (transmitterEmpty()) v |= LSR_THRE;
    if (!thrWaiting && line_sent(com)) v |= LSR_TEMT;
    overrun = false;
    return v;
  }

  // MSR: the modem inputs (in loopback MCR's outputs) and what changed since
  // the last read.
  unsigned char modemStatus() {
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
    if (changed & MSR_CTS) delta |= MSR_DCTS;
    if (changed & MSR_DSR) delta |= MSR_DDSR;
    if ((lastModem & MSR_RI) && !(now & MSR_RI)) delta |= MSR_TERI;
    if (changed & MSR_DCD) delta |= MSR_DDCD;
    lastModem = now;
    return now | delta;
  }

  // A handler's own reads bring nothing new from the line (`inHandler`).
  unsigned char read(int offset, bool inHandler) {
    quietRead = false;
    switch (offset) {
      case RBR:
        if (lcr & LCR_DLAB) return static_cast<unsigned char>(divisor & 0xFF);  // DLL
        if (!dataReady && !inHandler) fetch();
        dataReady = false;
        return rbr;
      case IER:
        if (lcr & LCR_DLAB) return static_cast<unsigned char>(divisor >> 8);  // DLM
        return ier;
      case IIR: return iir();
      case LCR: return lcr;
      case MCR: return mcr;
      case LSR: return lineStatus(inHandler);
      case MSR: return modemStatus();
      default: return scr;
    }
  }

  void write(int offset, unsigned char value) {
    quietRead = false;
    switch (offset) {
      case THR:
        if (lcr & LCR_DLAB) {
          divisor = static_cast<unsigned short>((divisor & 0xFF00) | value);  // DLL
        } else if (mcr & MCR_Loop) {
          received(value);
        } else if (!line_ended(com)) {
          // A byte written over one the line has not taken yet replaces it,
          // as on the chip.
          thr = value;
          thrWaiting = true;
          readsSinceWait = 0;
          transmit();
        }
        break;
      case IER:
        if (lcr & LCR_DLAB) divisor = static_cast<unsigned short>((divisor & 0x00FF) | (value << 8));  // DLM
        else ier = value & IER_Bits;
        break;
      case LCR: {
        unsigned char before = lcr;
        lcr = value;
        // The divisor and format take effect once the latch is closed again.
        if (!(value & LCR_DLAB)) applyLine();
        if (attached && ((before ^ lcr) & LCR_Break)) line_set_break(com, (lcr & LCR_Break) != 0);
        break;
      }
      case MCR:
        mcr = value & MCR_Bits;
        applyModem();
        break;
      case SCR: scr = value; break;
      default: break;  // IIR (no FIFO control on an 8250), LSR, MSR
    }
  }
};

Uart uarts[4];
bool tableMade = false;

// The UARTs whose lines are open, which alone have work at an interrupt
// boundary: live[0..liveCount).
Uart* live[4];
int liveCount = 0;

// The IRQ lines as the UARTs' outputs drive them: a line is up while any
// UART on it holds its output up (COM1 and COM3 share IRQ 4 on a PC). Only
// a UART whose line is open has ever raised its output.
void driveIrqLines() {
  unsigned char lines = 0;
  for (int i = 0; i < liveCount; i++)
    if (live[i]->irqOut) lines |= live[i]->irqLine;
  serialIrqLines = lines;
}

// The one place that sets a UART's interrupt output: OUT2 gates onto the
// bus what IIR shows pending. Called after every register access, every
// byte brought into RBR, every overrun and every look at the line, that is
// after everything that may change it.
void update(Uart& u) {
  bool out = u.iir() != IIR_None && (u.mcr & MCR_OUT2) && u.irqLine && u.attached;
  if (out == u.irqOut) return;
  u.irqOut = out;
  driveIrqLines();
}

bool Uart::attach() {
  if (attached) return true;
  if (failed) return false;
  LineSettings s{};
  if (!line_open(com, &s)) {
    failed = true;
    return false;
  }
  attached = true;
  live[liveCount++] = this;
  unsigned d = s.rate ? (uartClock + s.rate / 2) / s.rate : 0;
  divisor = lineDivisor = static_cast<unsigned short>(d > 0xFFFF ? 0xFFFF : d);
  lcr = lineLcr = lcrOf(s.format);
  mcr = lineModem = static_cast<unsigned char>((s.dtr ? MCR_DTR : 0) | (s.rts ? MCR_RTS : 0));
  lastModem = modemInputs();
  return true;
}

void Uart::detach() {
  attached = false;
  failed = true;
  for (int i = 0; i < liveCount; i++)
    if (live[i] == this) live[i] = live[--liveCount];
  irqOut = false;
  driveIrqLines();
}

// Whether the UARTs at bases a and b would answer at one address.
bool meet(unsigned short a, unsigned short b) { return a && b && (a > b ? a - b : b - a) < 8; }

// Whether a UART at `base` would meet that of a port other than `com`.
bool baseTaken(unsigned short base, int com) {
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
  if (!baseTaken(comStandardBase[i], i)) to = comStandardBase[i];
  for (int k = 0; k < 4 && !to; k++)
    if (!baseTaken(comStandardBase[k], i)) to = comStandardBase[k];
  uarts[i].base = to;
  char name[16], reason[256];
  snprintf(name, sizeof name, "COM%d", i + 1);
  snprintf(reason, sizeof reason, tr("its device's base %X is COM%d's; the BIOS table has COM%d at %X"), from, other + 1,
           i + 1, to);
  why(name, reason);
}

// The BIOS table: each COM port as the backend finds it, no line opened,
// each at a base of its own.
void makeTable() {
  if (tableMade) return;
  tableMade = true;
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
  for (Uart& u : uarts)
    if (u.base && comIrq(u.base) >= 0) u.irqLine = static_cast<unsigned char>(1 << comIrq(u.base));
}

// The UART at `port` that no access has reached yet, its line opened at
// this first access; null when none sits there or its line cannot be had.
Uart* firstAccess(unsigned short port) {
  makeTable();
  for (Uart& u : uarts)
    if (u.base && port >= u.base && port < u.base + 8) return u.attach() ? &u : nullptr;
  return nullptr;
}

// The UART at `port` whose line is open. A driver speaks to one UART again
// and again: these answer first, and the others are found at their first
// access (firstAccess).
Uart* liveAt(unsigned short port) {
  for (int i = 0; i < liveCount; i++)
    if (static_cast<unsigned short>(port - live[i]->base) < 8) return live[i];
  return nullptr;
}

}  // namespace

unsigned char serialIrqLines = 0;

unsigned short bios_serial_base(int index) {
  if (index < 0 || index >= 4) return 0;
  makeTable();
  return uarts[index].base;
}

unsigned short bios_equipment() {
  makeTable();
  int ports = 0;
  for (const Uart& u : uarts)
    if (u.base) ports++;
  return static_cast<unsigned short>(ports << 9);
}

int serial_read(unsigned short port, bool inHandler) {
  Uart* u = liveAt(port);
  if (!u && !(u = firstAccess(port))) return -1;
  unsigned char value = u->read(port - u->base, inHandler);
  update(*u);
  return value;
}

int serial_write(unsigned short port, unsigned char value) {
  Uart* u = liveAt(port);
  if (!u && !(u = firstAccess(port))) return 0;
  u->write(port - u->base, value);
  update(*u);
  return 1;
}

void serial_service(unsigned char irqs) {
  for (int i = 0; i < liveCount; i++) {
    Uart& u = *live[i];
    if (u.quietRead) {
      u.quietRead = false;
      continue;
    }
    u.transmit();
    if (u.receiveOpen(irqs) && (u.lineBytesWait() || !u.lineEmpty)) u.fetch();
    update(u);
  }
}

int serial_ready(unsigned char irqs) {
  for (int i = 0; i < liveCount; i++)
    if (live[i]->lineBytesWait() && live[i]->receiveOpen(irqs)) return 1;
  return 0;
}

void serial_wants(LineWait wait[4], unsigned char irqs) {
  for (int com = 0; com < 4; com++) {
    const Uart& u = uarts[com];
    wait[com] = LineWait();
    if (!u.attached) continue;
    wait[com].receive = u.receiveOpen(irqs) && !u.lineBytesWait();
    wait[com].transmit = u.thrWaiting;
  }
}

int serial_after_wait(const LineWait wait[4]) {
  int brought = 0;
  for (int com = 0; com < 4; com++) {
    Uart& u = uarts[com];
    if (!u.attached) continue;
    int n = 0;
    if (wait[com].came) {
      n = u.readLine();
      if (u.lineBytesWait()) brought = 1;
    }
    // What a wait for the line did not see come, or read with room to
    // spare, was all there was.
    u.lineEmpty = wait[com].receive && n < fromLineSpace;
    u.transmit();
    update(u);
  }
  return brought;
}

void serial_reset() {
  line_reset();
  for (Uart& u : uarts) u = Uart();
  liveCount = 0;
  tableMade = false;
  driveIrqLines();
}

int pc_serial_failed(int index) { return index >= 0 && index < 4 && uarts[index].failed && uarts[index].base ? 1 : 0; }

int uart_receive_open(int com, unsigned char irqs) { return uarts[com].receiveOpen(irqs) ? 1 : 0; }

int uart_transmit_waiting(int com) { return uarts[com].thrWaiting ? 1 : 0; }

void uart_received(int com, unsigned char byte) {
  uarts[com].received(byte);
  update(uarts[com]);
}

void uart_overrun(int com) {
  uarts[com].overrun = true;
  update(uarts[com]);
}
