// backend.h — the seam between the PC that the Linux and Windows backends
// model (cpu.h, uart.h: cpu.cpp, uart.cpp, idle.cpp) and each system's serial
// lines and console below it (pc/linux, pc/win32).
//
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
//   comStandardBase / comIrq   the PC's base address of each COM port; the IRQ of a base
#pragma once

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
enum class LineSet { done, later, noSuchRate, failed };

// COM1 .. COM4 on a PC.
inline constexpr unsigned short comStandardBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// The IRQ line that a UART at `base` is wired to on a PC: (base >> 8) + 1,
// so 4 for 0x3F8 and 3 for 0x2F8; -1 from 0x700 on, where it would be past
// the master 8259's last line, IRQ 7, and the UART has none.
inline int comIrq(unsigned short base) {
  int irq = (base >> 8) + 1;
  return irq <= 7 ? irq : -1;
}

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
// line has no such speed, which it keeps as it was; failed: the line
// refused the settings, or read them back otherwise, and is given back its
// own and closed, a port that failed (pc_serial_why says why).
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
