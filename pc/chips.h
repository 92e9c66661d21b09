// chips.h — the PC's own chips as both backends model them (pc/uart.cpp and
// pc/cpu.cpp for the Linux and Windows machines, pc/emul for the tests).
//   RBR THR DLL IER DLM IIR LCR MCR LSR MSR SCR  the 8250/16450 UART's register offsets
//   LSR_* MCR_* IER_* IIR_* LCR_* MSR_*  bits and values of those registers
//   pitClock                        the interval timer's input clock
//   I8259                           the master interrupt controller
#pragma once

#include <bit>

// UART registers, as offsets from the UART's base. With LCR's DLAB set,
// offsets 0 and 1 are the divisor latch (DLL, DLM) instead.
const int RBR = 0;  // receiver buffer (read)
const int THR = 0;  // transmitter holding (written)
const int DLL = 0;  // divisor latch, low byte
const int IER = 1;  // interrupt enable
const int DLM = 1;  // divisor latch, high byte
const int IIR = 2;  // interrupt identification (read); an 8250 has no FIFO control here
const int LCR = 3;  // line control
const int MCR = 4;  // modem control
const int LSR = 5;  // line status
const int MSR = 6;  // modem status
const int SCR = 7;  // scratch

// UART register bits.
const unsigned char LSR_DR = 0x01;      // a received byte waits in RBR
const unsigned char LSR_OE = 0x02;      // overrun: a byte came while RBR was full
const unsigned char LSR_Errors = 0x1E;  // overrun, parity, framing, break
const unsigned char LSR_THRE = 0x20;    // THR can take a byte
const unsigned char LSR_TEMT = 0x40;    // THR and the shift register are empty
const unsigned char MCR_DTR = 0x01;
const unsigned char MCR_RTS = 0x02;
const unsigned char MCR_OUT1 = 0x04;
const unsigned char MCR_OUT2 = 0x08;  // on the PC: the UART's interrupt reaches the IRQ line
const unsigned char MCR_Loop = 0x10;
const unsigned char MCR_Bits = 0x1F;  // what MCR holds; the rest reads 0
const unsigned char IER_Rx = 0x01;
const unsigned char IER_Tx = 0x02;
const unsigned char IER_Line = 0x04;
const unsigned char IER_Modem = 0x08;
const unsigned char IER_Bits = 0x0F;  // what IER holds; the rest reads 0
const unsigned char IIR_None = 0x01;        // no interrupt pending
const unsigned char IIR_LineStatus = 0x06;  // an overrun (or another receive error)
const unsigned char IIR_Received = 0x04;    // a byte waits in RBR
const unsigned char IIR_Transmit = 0x02;    // THR is empty
const unsigned char IIR_Modem = 0x00;       // a modem input changed
const unsigned char LCR_Format = 0x3F;  // data bits, stop bits, parity
const unsigned char LCR_Break = 0x40;
const unsigned char LCR_DLAB = 0x80;  // offsets 0 and 1 are the divisor latch
const unsigned char MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08;  // changes since the last read
const unsigned char MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;

// The 8253/8254 interval timer's input clock, in Hz: a channel's output is
// this divided by its divisor.
const unsigned long pitClock = 1193181;

// The master 8259 at ports 0x20 / 0x21: edge triggered, its mask, request
// and in-service registers, non-specific and specific EOI, fixed priority
// (IRQ 0 highest), fully nested.
struct I8259 {
  static constexpr unsigned short commandPort = 0x20;  // reads IRR or ISR (OCW3)
  static constexpr unsigned short maskPort = 0x21;     // IMR
  static constexpr unsigned char eoi = 0x20;           // the non-specific EOI command
  static constexpr unsigned char specificEoi = 0x60;   // | n: the EOI of IRQ n
  static constexpr unsigned char powerOnMask = 0xB8;   // as the BIOS leaves it: IRQ 3, 4, 5, 7 masked

  unsigned char imr = powerOnMask, irr = 0, isr = 0;
  unsigned char level = 0;  // the IRQ lines as last seen
  bool readIsr = false;     // OCW3: port 0x20 reads ISR rather than IRR

  // Requests follow rising edges; a request whose line fell is withdrawn.
  void sample(unsigned char lines) {
    if (lines == level) return;  // no edge, and nothing to withdraw
    irr |= static_cast<unsigned char>(lines & ~level);
    irr &= lines;
    level = lines;
  }

  // The highest priority among the IRQs of `mask`: the lowest number, that
  // is the count of clear bits below the lowest set one; 8 when `mask` has
  // none.
  static int priority(unsigned char mask) { return std::countr_zero(mask); }

  // IRQs that could reach the CPU now if requested: unmasked, and of higher
  // priority than every one in service.
  unsigned char open() const {
    unsigned char higher = static_cast<unsigned char>((1 << priority(isr)) - 1);  // IRQ 0 .. priority(isr) - 1
    return static_cast<unsigned char>(higher & ~imr);
  }

  // The one place that decides what reaches the CPU: the unmasked request
  // of highest priority, if it is higher than every one in service; else -1.
  int next() const {
    int irq = priority(static_cast<unsigned char>(irr & ~imr));
    return irq < priority(isr) ? irq : -1;
  }

  // The CPU acknowledges the interrupt: the IRQ that next() chooses goes
  // from request into service, and is returned; -1 when there is none.
  int acknowledge() {
    int irq = next();
    if (irq < 0) return -1;
    irr &= static_cast<unsigned char>(~(1 << irq));
    isr |= static_cast<unsigned char>(1 << irq);
    return irq;
  }

  void command(unsigned char value) {
    if (value == eoi) {  // ends the in-service IRQ of highest priority
      int irq = priority(isr);
      if (irq < 8) isr &= static_cast<unsigned char>(~(1 << irq));
      return;
    }
    if (value & 0x10) return;  // initialization words: not modelled
    if ((value & 0x18) == 0x08) {  // OCW3
      if (value & 0x02) readIsr = value & 0x01;
      return;
    }
    if ((value & 0xF8) == specificEoi) {
      isr &= static_cast<unsigned char>(~(1 << (value & 7)));
    }
  }
};
