// chips.h — the PC's own chips as both backends model them.
//   LSR_* MCR_* IER_* IIR_* LCR_* MSR_*  bits and values of the 8250/16450 UART's registers
//   I8259                           the master interrupt controller
#pragma once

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
const unsigned char IER_Rx = 0x01;
const unsigned char IER_Tx = 0x02;
const unsigned char IER_Line = 0x04;
const unsigned char IER_Modem = 0x08;
const unsigned char IIR_None = 0x01;        // no interrupt pending
const unsigned char IIR_LineStatus = 0x06;  // an overrun (or another receive error)
const unsigned char IIR_Received = 0x04;    // a byte waits in RBR
const unsigned char LCR_Break = 0x40;
const unsigned char LCR_DLAB = 0x80;  // offsets 0 and 1 are the divisor latch
const unsigned char MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;

// The master 8259 at ports 0x20 / 0x21: edge triggered, its mask, request
// and in-service registers, non-specific and specific EOI.
struct I8259 {
  static const unsigned char powerOnMask = 0xB8;  // as the BIOS leaves it: IRQ 3, 4, 5, 7 masked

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

  // IRQs that could reach the CPU now if requested: unmasked, and nothing of
  // the same or higher priority in service.
  // (The IRQs below the lowest one in service: the bits under its bit, or
  // with none in service all of them, as the same sum gives.)
  unsigned char open() const {
    unsigned below = (isr & (0u - isr)) - 1u;
    return static_cast<unsigned char>(below & ~static_cast<unsigned>(imr));
  }

  // The one place that decides what reaches the CPU: the requested open IRQ
  // of highest priority (the lowest number), or -1.
  int next() const {
    if (!irr) return -1;
    unsigned ready = irr & open();
    return ready ? __builtin_ctz(ready) : -1;
  }

  void command(unsigned char value) {
    if (value == 0x20) {  // non-specific EOI: the highest priority in service, its lowest bit
      isr &= static_cast<unsigned char>(isr - 1);
      return;
    }
    if (value & 0x10) return;  // initialization words: not modelled
    if ((value & 0x18) == 0x08) {  // OCW3
      if (value & 0x02) readIsr = value & 0x01;
      return;
    }
    if ((value & 0xF8) == 0x60) {  // specific EOI
      isr &= static_cast<unsigned char>(~(1 << (value & 7)));
    }
  }
};
