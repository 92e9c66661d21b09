// backend.h — what the Linux and Windows backends share, and the seam
// between the PC they model (cpu.cpp, uart.cpp, idle.cpp) and the system's
// serial lines and console below it (pc/linux, pc/win32).
//
// Above the seam, the PC: cpu.cpp the CPU side, uart.cpp the COM ports'
// 8250s and the BIOS table, idle.cpp pc_idle, pc_arrived and delay_ms:
//   cpu_open_irqs / cpu_dispatch / cpu_in_handler / cpu_reset  the 8259 and the flag
//   serial_read / serial_write a register access at a UART's address
//   serial_irq_lines           which IRQ lines the UARTs hold up now
//   serial_service             the UARTs' work at an interrupt boundary
//   serial_ready               whether a UART holds a byte it could hand on now
//   serial_wants / serial_after_wait  what a wait includes, and what it brought
//   serial_reset               everything back to the start of the program (tests)
//   uart_format                the line format that LCR bits 0..5 stand for
//   uart_receive_open / uart_transmit_waiting / uart_received / uart_overrun
//                              a UART's state and its receiver, for tests
//   comStandardBase            the PC's base address of each COM port
// Below the seam, what each system provides, for COM port `com` (0 = COM1
// .. 3 = COM4), in the line's own terms; it never sees a register and never
// calls up into the PC:
//   line_probe                 whether the port is there, found without opening it
//   line_open                  the line taken for the program, and its settings
//   line_set_format            data bits, stop bits, parity and rate
//   line_set_outputs / line_set_break  DTR and RTS; a break
//   line_inputs                CTS, DSR, RI, DCD
//   line_read                  what has come, into a span, without waiting
//   line_write / line_sent     a byte to send; whether all sent has gone
//   line_wait                  a short wait for the line to take a byte
//   line_poll                  a wait for the lines alone (0 ms: a look)
//   line_ended                 whether the line has failed or gone
//   line_reset                 every line given back and closed
//   system_wait                pc_idle's wait: the console, the break and the lines
//
// Interrupts are delivered as pc.h says, by cpu_dispatch alone.
//
// The UART is an 8250 as the driver uses it: RBR, THR, the divisor latch
// (LCR bit 7), IER's received-data and line-status interrupts, IIR, LCR,
// MCR with loopback, LSR, MSR with its deltas, SCR; no FIFO, no THRE or
// modem-status interrupt. What its line has brought waits in the UART's own
// buffer (uart.cpp); a byte reaches RBR only once RBR is empty, never in a
// handler, and only when its interrupt can be taken at once (serial_service)
// or the program reads RBR or LSR itself. The line is opened at the first
// access to its UART; where it cannot be, no UART answers.
#pragma once

// -- The CPU side (cpu.cpp) --

// The IRQs whose interrupt the CPU would take now: none while the interrupt
// flag is clear or a handler runs; else those unmasked with nothing of the
// same or higher priority in service.
unsigned char cpu_open_irqs();

// Lets each UART take at most one byte into RBR (serial_service), then takes
// every interrupt that can be taken now. Does nothing while the flag is
// clear or a handler runs.
void cpu_dispatch();

// 1 while a handler runs.
int cpu_in_handler();

// The 8259, the interrupt flag and the vectors as at power-on.
void cpu_reset();

// -- The line, in its own terms --

enum class Parity : unsigned char { none, odd, even, mark, space };

struct LineFormat {
  unsigned char dataBits = 8;  // 5..8
  unsigned char stopBits = 1;  // 1 or 2; 2 with 5 data bits is one and a half, as the 8250 sends
  Parity parity = Parity::none;
};

struct LineSettings {
  LineFormat format;
  unsigned rate = 0;  // bit/s; 0 when unknown
  bool dtr = false, rts = false;
};

struct LineInputs {
  bool cts = true, dsr = true, ri = false, dcd = true;  // a ready line
};

// What pc_idle's wait includes for one line, and what it saw there.
struct LineWait {
  bool receive = false;   // wake when a byte has come
  bool transmit = false;  // wake when the line can take a byte
  bool came = false;      // set by the wait: the line has bytes (or news) for line_read
};

// What line_set_format made of a request.
enum class LineSet { done, later, noSuchRate };

// -- The COM ports (uart.cpp) --

// 1 and *value when a UART answers at `port`; 0 when none sits there.
int serial_read(unsigned short port, unsigned char* value);
// 1 when a UART took the write; 0 when none sits at `port`.
int serial_write(unsigned short port, unsigned char value);

// Bit n set: the UART wired to IRQ n holds its interrupt line up.
unsigned char serial_irq_lines();

// At an interrupt boundary: hands each UART's byte that waited in THR to its
// line, and for each UART on an IRQ of `irqs` that would take a received
// byte's interrupt at once, its next received byte into RBR. Never waits.
void serial_service(unsigned char irqs);

// 1 when a UART holds a received byte whose interrupt could be taken now:
// cpu_dispatch hands it on, and no wait is to be made. No system call.
int serial_ready();

// What the wait is to include for each line: a byte received where it
// could be handed on at once (RBR and the UART's buffer empty, the interrupt
// open), room for THR's byte while one waits. Call it right before the wait.
void serial_wants(LineWait wait[4]);

// After the wait (or line_poll): reads what came on each line into its
// UART's buffer, hands THR's byte on, and takes the interrupts that can be
// taken now (cpu_dispatch). 1 when a line brought a byte.
int serial_after_wait(const LineWait wait[4]);

// Back to the state at program start: every line given back its settings
// and closed (line_reset), the BIOS table probed anew at its next use, the
// CPU side at power-on (cpu_reset).
void serial_reset();

// The format that LCR bits 0..5 stand for.
LineFormat uart_format(unsigned char lcr);

// 1 when the UART of `com` has its line and would take the interrupt of a
// byte in RBR at once, had it one: RBR empty, IER bit 0, OUT2, no loopback,
// its IRQ among `irqs` (cpu_open_irqs).
int uart_receive_open(int com, unsigned char irqs);

// 1 while THR of `com` holds a byte that its line has not yet taken (LSR's
// THRE is clear).
int uart_transmit_waiting(int com);

// A byte into RBR of `com`, which it overruns (LSR bit 1) when RBR is still
// full; a byte lost before it reached RBR, which shows as an overrun too.
void uart_received(int com, unsigned char byte);
void uart_overrun(int com);

// COM1 .. COM4 on a PC; the IRQ of each base is (base >> 8) + 1.
inline constexpr unsigned short comStandardBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// -- What each system provides: the line behind each UART --

// The base address the BIOS table shows for COM port `com`, 0 when the port
// is absent. Opens nothing: opening a real port raises DTR, which resets
// many boards.
unsigned short line_probe(int com);

// Opens the line of `com` for this program alone, made raw but keeping its
// speed and format, which *settings receives with its DTR and RTS; whatever
// waited in it is dropped. From here on every way out gives the line its own
// settings back. 0 when it cannot be had.
int line_open(int com, LineSettings* settings);

// Sets the line's format and speed (`rate` bit/s; 0 keeps the speed).
// later: nothing could be changed (its settings could not be read), to be
// tried again at the next change; noSuchRate: the format is set but the
// line has no such speed, which it keeps as it was.
LineSet line_set_format(int com, const LineFormat& format, unsigned rate);

// DTR and RTS as given. A line without modem lines ignores them.
void line_set_outputs(int com, bool dtr, bool rts);

// Starts or ends a break on the line.
void line_set_break(int com, bool on);

// The modem inputs; a line without modem lines, or one that has ended,
// reads as a ready line (CTS, DSR, DCD).
LineInputs line_inputs(int com);

// Up to `room` bytes that have come into `into`; how many, 0 when none has
// come or the line has ended. Never waits. *lost is set when the system
// lost bytes before they could be read.
int line_read(int com, unsigned char* into, int room, bool* lost);

// Hands `byte` to the line: 1 when it took it (or the line has ended, and
// the byte is lost with it), 0 when it cannot take it yet. Never waits.
// line_sent: 1 when all the line took has gone out (LSR's TEMT).
int line_write(int com, unsigned char byte);
int line_sent(int com);

// Waits up to `ms` milliseconds for the line to be able to take a byte;
// returns at once when it can, or when it has ended. Reads nothing, and
// makes no more than one system call.
void line_wait(int com, int ms);

// Waits up to `ms` milliseconds (0: not at all) for what `wait` asks of the
// lines, and sets `came` on each line that has a byte (or news of its end)
// for line_read. With nothing asked it sleeps the time out. May return early.
void line_poll(LineWait wait[4], int ms);

// 1 while the line has failed or gone: nothing is read from it and what is
// written to THR is lost. A system may bring it back (Linux, once the
// device's path names a device again): the UART sees a quiet line.
int line_ended(int com);

// Every line given back its settings and closed, and forgotten.
void line_reset();

// pc_idle's wait: until a key may be waiting, a break was asked for, output
// waiting for the console can go on, something `wait` asks for came on a
// line (its `came` set), or `ms` milliseconds passed (< 0: no limit; 0:
// looks without waiting). May return early; never spins.
void system_wait(LineWait wait[4], int ms);
