// emul.h — the emulated PC behind pc.h, and the hooks by which tests drive it.
//   emul_reset             back to the power-on machine (below)
//   emul_set_bios          an entry of the BIOS table of serial bases
//   emul_set_equipment     the BIOS equipment word
//   emul_set_uart          put a UART at a base and wire it to an IRQ, or take it out
//   emul_uart              the registers of the UART at a base, as they stand
//   emul_receive           a byte comes in on the line of the UART at a base
//   emul_transmitted       the bytes that UART has sent on its line (and forgets them)
//   emul_set_modem         its modem inputs: CTS, DSR, RI, DCD
//   emul_hold_transmitter  keeps its transmitter busy (THRE clear) or lets it go
//   emul_trace / emul_clear_trace  every port access, interrupt-flag change,
//                          vector access and interrupt taken, in order
//   emul_cpu_enabled / emul_pic     the interrupt flag; the 8259's registers
//   emul_key / emul_break  the keyboard and a break from the console
//   emul_sounds / emul_now_ms       the speaker's history; the virtual clock
//
// The power-on machine: a UART at 0x3F8 on IRQ 4 and one at 0x2F8 on IRQ 3;
// the BIOS table 0x3F8, 0x2F8, 0, 0 and an equipment word counting two serial
// ports (0x0400); an 80-column screen; the 8259's mask 0xB8 (IRQ 3, 4, 5 and
// 7 masked), nothing requested or in service; the interrupt flag set; every
// vector null; no keys; the speaker off at time 0.
//
// The machine runs in the caller's thread. An interrupt is taken at the end
// of the call that makes it possible (the one that feeds the byte, unmasks,
// sets IER or OUT2, enables interrupts or hooks the vector), so a handler
// runs exactly where a real one could first have run. The 8259 is edge
// triggered: an IRQ is requested when its line rises, is dropped when the
// line falls again before it is taken, and does not come again (nor any of
// lower priority) until an end-of-interrupt command for it. Taking it clears
// the interrupt flag for the handler and sets it again when the handler
// returns, as the CPU does. A null vector acts as a handler that only ends
// the interrupt. A port where no device sits reads 0xFF; writes to it are
// lost. Not thread-safe: one test thread drives it.
#pragma once

#include <vector>

enum class EmulKind : unsigned char {
  In,         // port_in: port, the value read
  Out,        // port_out: port, the value written
  Cli,        // cpu_disable
  Sti,        // cpu_enable
  GetVector,  // vector_get: port holds the vector number
  SetVector,  // vector_set: port holds the vector number
  Interrupt,  // an interrupt taken: port holds the vector number
};

struct EmulEvent {
  EmulKind kind;
  unsigned short port;
  unsigned char value;
  bool operator==(const EmulEvent&) const = default;
};

// The registers of a UART, as a read would not disturb them.
struct EmulUart {
  unsigned short divisor;
  unsigned char rbr, ier, iir, lcr, mcr, lsr, msr, scr;
};

// The 8259's registers.
struct EmulPic {
  unsigned char imr, irr, isr;
};

void emul_reset();

void emul_set_bios(int index, unsigned short base);
void emul_set_equipment(unsigned short word);

// Slot 0..3 holds a UART at `base` wired to IRQ `irq` (0..7), reset to its
// power-on registers; base 0 empties the slot.
void emul_set_uart(int slot, unsigned short base, int irq);

// The UART at `base`; all zero when none sits there.
EmulUart emul_uart(unsigned short base);

// A byte arrives: into RBR with data-ready set, overrunning (LSR bit 1) a
// byte not yet read. 0 when no UART sits at `base`, or when it is in loopback
// and so deaf to its line; else 1.
int emul_receive(unsigned short base, unsigned char byte);

std::vector<unsigned char> emul_transmitted(unsigned short base);

// Modem inputs as MSR bits 4..7 give them (0x10 CTS, 0x20 DSR, 0x40 RI,
// 0x80 DCD); changes set the delta bits. Loopback hides them.
void emul_set_modem(unsigned short base, unsigned char inputs);

// Hold: the transmitter is busy, THRE (LSR bit 5) clears at once and stays
// clear, and a byte written to THR waits there. Let go: that byte is sent
// and THRE is set.
void emul_hold_transmitter(unsigned short base, int hold);

const std::vector<EmulEvent>& emul_trace();
void emul_clear_trace();

int emul_cpu_enabled();
EmulPic emul_pic();

// A key code for key_hit / key_read; key_read gives -1 once none are left.
void emul_key(int code);
// From now on pc_break reports 1.
void emul_break();

// The speaker's history: at which time it went on with which divisor, or off
// (divisor 0). delay_ms, and pc_idle with nothing to wake it, move the
// virtual clock on; nothing waits for real.
struct EmulSound {
  unsigned long atMs;
  unsigned short divisor;
  bool operator==(const EmulSound&) const = default;
};
const std::vector<EmulSound>& emul_sounds();
unsigned long emul_now_ms();
