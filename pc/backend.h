// backend.h — what the Linux and Windows backends share, and what each of
// them gives it: the PC's CPU side (cpu.cpp) and its COM ports' UARTs
// (uart.cpp), over the lines of the system the backend runs on.
//
// The CPU side, cpu.cpp:
//   cpu_open_irqs              the IRQs whose interrupt could be taken now
//   cpu_dispatch               take the interrupts that can be taken now
//   cpu_in_handler             whether a handler runs
//   cpu_reset                  the 8259, the flag and the vectors at power-on
// The COM ports, uart.cpp: the BIOS table of serial bases, and at each base
// one 8250 register model whose line the backend provides:
//   serial_read / serial_write a register access at a UART's address
//   serial_irq_lines           which IRQ lines the UARTs hold up now
//   serial_service             the UARTs' work at an interrupt boundary
//   serial_reset               everything back to the start of the program (tests)
//   uart_receive_open          whether a UART would take a received byte's interrupt at once
//   uart_transmit_waiting      whether THR holds a byte its line has not taken
//   uart_transmit / uart_fetch THR's byte to the line; the line's next byte into RBR
//   uart_received / uart_overrun  a byte the backend read, into RBR; a byte it lost
//   comStandardBase            the PC's base address of each COM port
// What each backend provides, for COM port `com` (0 = COM1 .. 3 = COM4):
//   line_probe                 whether the port is there, found without opening it
//   line_open                  the line taken for the program, and its settings
//   line_set_format / line_set_modem / line_set_break  what LCR and MCR drive
//   line_modem_inputs          CTS, DSR, RI, DCD
//   line_write / line_sent     a byte to send; whether all sent has gone
//   line_wait                  a short wait for the line to take a byte
//   line_receive               the next received byte
//   line_ended                 whether the line has failed or gone
//   line_reset                 every line given back and closed
//
// All of it belongs to the thread that runs main, and an interrupt is taken
// on that thread, at the end of a call into the stand-in (port_in, port_out,
// cpu_enable, vector_set, and the backend's end of pc_idle's wait), never
// inside a handler's own calls: a handler never nests, and a section between
// cpu_disable and cpu_enable really excludes it.
//
// The UART is an 8250 as the driver uses it: RBR, THR, the divisor latch
// (LCR bit 7), IER's received-data and line-status interrupts, IIR, LCR,
// MCR with loopback, LSR, MSR with its deltas, SCR; no FIFO, no THRE or
// modem-status interrupt. A received byte reaches RBR only once RBR is
// empty, never in a handler, and only when its interrupt can be taken at
// once (serial_service) or the program reads RBR or LSR itself; the next one
// waits in the line. The line is opened at the first access to its UART;
// where it cannot be, no UART answers.
#pragma once

// -- The CPU side (cpu.cpp) --

// The IRQs whose interrupt the CPU would take now: none while the interrupt
// flag is clear or a handler runs; else those unmasked with nothing of the
// same or higher priority in service.
unsigned char cpu_open_irqs();

// Lets each UART take at most one byte from its line (serial_service), then
// takes every interrupt that can be taken now. Does nothing while the flag
// is clear or a handler runs.
void cpu_dispatch();

// 1 while a handler runs.
int cpu_in_handler();

// The 8259, the interrupt flag and the vectors as at power-on.
void cpu_reset();

// -- The COM ports (uart.cpp) --

// 1 and *value when a UART answers at `port`; 0 when none sits there.
int serial_read(unsigned short port, unsigned char* value);
// 1 when a UART took the write; 0 when none sits at `port`.
int serial_write(unsigned short port, unsigned char value);

// Bit n set: the UART wired to IRQ n holds its interrupt line up.
unsigned char serial_irq_lines();

// At an interrupt boundary: hands each UART's byte that waited in THR to its
// line, and for each UART on an IRQ of `irqs` that would take a received
// byte's interrupt at once, its line's next byte into RBR. Never waits.
void serial_service(unsigned char irqs);

// Back to the state at program start: every line given back its settings
// and closed (line_reset), the BIOS table probed anew at its next use, the
// CPU side at power-on (cpu_reset).
void serial_reset();

// 1 when the UART of `com` has its line and would take the interrupt of a
// byte in RBR at once, had it one: RBR empty, IER bit 0, OUT2, no loopback,
// its IRQ among `irqs` (cpu_open_irqs).
int uart_receive_open(int com, unsigned char irqs);

// 1 while THR of `com` holds a byte that its line has not yet taken (LSR's
// THRE is clear).
int uart_transmit_waiting(int com);

// uart_transmit: offers the byte waiting in THR of `com` to its line.
// uart_fetch: the line's next byte into an empty RBR, when one has come (not
// in loopback, not inside a handler).
void uart_transmit(int com);
void uart_fetch(int com);

// A byte that the backend read from the line of `com` for RBR, which it
// overruns (LSR bit 1) when RBR is still full; a byte the system lost
// before it reached RBR, which shows as an overrun too.
void uart_received(int com, unsigned char byte);
void uart_overrun(int com);

// COM1 .. COM4 on a PC; the IRQ of each base is (base >> 8) + 1.
inline constexpr unsigned short comStandardBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// -- What a backend provides: the line behind each UART --

// The base address the BIOS table shows for COM port `com`, 0 when the port
// is absent. Opens nothing: opening a real port raises DTR, which resets
// many boards.
unsigned short line_probe(int com);

// A line's settings as the UART's registers show them.
struct LineSettings {
  unsigned char format;  // LCR bits 0..5: word length, stop bits, parity
  unsigned rate;         // bit/s; 0 when unknown
  unsigned char modem;   // MCR_DTR and MCR_RTS as the line has them
};

// Opens the line of `com` for this program alone, made raw but keeping its
// speed and format, which *settings receives; from here on every way out
// gives the line its own settings back. 0 when it cannot be had.
int line_open(int com, LineSettings* settings);

// Sets the line's format (LCR bits 0..5) and speed (`rate` bit/s; 0 keeps
// the speed), or the nearest speed it has. 0 when nothing could be changed
// (its settings could not be read): the UART then tries again at its next
// change.
int line_set_format(int com, unsigned char format, unsigned rate);

// Raises the modem outputs in `raise`, drops those in `drop` (MCR_DTR,
// MCR_RTS). A line without modem lines ignores them.
void line_set_modem(int com, unsigned char raise, unsigned char drop);

// Starts or ends a break on the line.
void line_set_break(int com, bool on);

// The modem inputs as MSR bits 4..7 have them (MSR_CTS, MSR_DSR, MSR_RI,
// MSR_DCD); a line without modem lines, or one that has ended, reads as a
// ready line (CTS, DSR, DCD).
unsigned char line_modem_inputs(int com);

// Hands `byte` to the line: 1 when it took it (or the line has ended, and
// the byte is lost with it), 0 when it cannot take it yet. Never waits.
// line_sent: 1 when all the line took has gone out (LSR's TEMT).
int line_write(int com, unsigned char byte);
int line_sent(int com);

// Waits up to `ms` milliseconds for the line to be able to take a byte;
// returns at once when it can, or when it has ended. Reads nothing, and
// makes no more than one system call.
void line_wait(int com, int ms);

// 1 and *byte when a received byte waits in the line; 0 when none has come
// or the line has ended. Never waits.
int line_receive(int com, unsigned char* byte);

// 1 while the line has failed or gone: nothing is read from it and what is
// written to THR is lost. A backend may bring it back (Linux, once the
// device's path names a device again): the UART sees a quiet line.
int line_ended(int com);

// Every line given back its settings and closed, and forgotten.
void line_reset();
