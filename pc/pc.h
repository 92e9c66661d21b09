// pc.h — what the programs reach on a PC, and nothing else.
//   port_in / port_out         byte read / write at an I/O address
//   cpu_disable / cpu_enable   the CPU's interrupt flag
//   vector_get / vector_set    interrupt vectors
//   bios_serial_base           the BIOS table of serial base addresses, COM1..COM4
//   bios_equipment             the BIOS equipment word
//   bios_screen_cols           the columns of the text screen
//   key_hit / key_read         console key test; key read without echo
//   speaker_on / speaker_off   the PC speaker through interval-timer channel 2
//   delay_ms                   a wait of some milliseconds
//   pc_idle                    give up the CPU until a key or an interrupt may have come
//   pc_break                   whether the user has asked to break off
//   pc_arrived                 hand on a byte that has reached the computer already, without a wait
//   pc_hand_on                 hand on a byte that one wait brought, with no wait of its own
//   pc_serial_failed           whether a COM port's line failed, past what its driver sees
//   pc_serial_why              why a COM port cannot be used, for a person
//   pc_serial_name             which device a COM port is, and where that came from
//   pcSerialNameRoom           the room that text needs
//
// Three backends provide all of it, chosen at link time: pc_linux (the Linux
// machine the tools run on, pc/linux/linux.h), pc_win32 (the Windows one,
// pc/win32/win32.h), which share the CPU side and the UARTs over their own
// serial lines (pc/backend.h), and pc_emul (an emulated PC for the tests,
// pc/emul/emul.h).
//
// Interrupts are taken on the program's own thread, at the end of a call
// into this interface (port_in, port_out, cpu_enable, vector_set, pc_idle),
// never while the flag is clear and never inside a handler's own calls. A
// program that waits for received bytes therefore calls pc_idle when it has
// nothing to do (pc/linux/linux.h says how the Linux backend paces them).
#pragma once

using pc_isr = void (*)();

// Reads / writes one byte at an I/O address (the UART's registers, the
// 8259's mask register 0x21 and command port 0x20).
unsigned char port_in(unsigned short port);
void port_out(unsigned short port, unsigned char value);

// Clears / sets the interrupt flag. While it is clear no hooked handler runs;
// an interrupt that comes meanwhile waits and is taken once it is set.
void cpu_disable();
void cpu_enable();

// The handler at interrupt vector `vector` (0x00..0xFF), null if none;
// hooking one makes it the target of that vector's interrupts.
pc_isr vector_get(int vector);
void vector_set(int vector, pc_isr handler);

// The I/O base of serial port `index` (0 = COM1 .. 3 = COM4) as the BIOS
// data area holds it at 0040:0000 + 2 * index; 0 when absent or for an index
// outside 0..3.
unsigned short bios_serial_base(int index);

// The BIOS equipment word (interrupt 0x11); bits 9 to 11 count the serial
// ports.
unsigned short bios_equipment();

// The number of columns of the text screen, as the BIOS data area holds it
// (0040:004A; 80 on the PC's text screen). The Linux backend gives the
// terminal's width, read once and again only after the terminal has said it
// changed (SIGWINCH), so asking costs nothing; 0 when standard output is no
// terminal (a pipe, a file) or the terminal gives no width.
unsigned short bios_screen_cols();

// 1 when a key code is waiting, else 0. key_read takes the next code without
// echo, waiting for one if need be: 0..255, an extended key as 0 and then its
// scan code, or -1 when no key can ever come (the input has ended). The Linux
// backend looks for typed keys in pc_idle's wait: key_hit answers without a
// system call until that wait has seen input, so a key typed meanwhile is
// seen once the program next calls pc_idle. The Windows backend asks its
// console after each wait and otherwise at most every 10 ms.
int key_hit();
int key_read();

// Sounds the speaker as a square wave of 1193181 / divisor Hz until
// speaker_off.
void speaker_on(unsigned short divisor);
void speaker_off();

// Returns after at least `ms` milliseconds.
void delay_ms(unsigned ms);

// Waits until a key may be waiting, an interrupt may have been taken, a break
// was asked for, or `ms` milliseconds passed (ms < 0: no time limit; 0: only
// takes what has come, without waiting). May return early; never spins. An
// interrupt that can be taken at once (a byte the Linux backend has already
// read from the line) is taken without any wait.
void pc_idle(int ms);

// 1 once the user has asked to break off the run (Ctrl-C; a SIGINT, SIGTERM,
// SIGHUP or SIGQUIT; SIGPIPE once the reader of the screen output has gone;
// on Windows Ctrl-C, Ctrl-Break or the console closed); it stays 1.
int pc_break();

// Hands the next received byte that has already reached the computer for an
// open port (held by the backend, or waiting in the system's queue of the
// device, read without waiting) to its UART, and takes its interrupt at once
// as pc_idle would: at most one byte per port per call, so that the driver's
// ring takes them in turn. 1 when a byte was handed on, 0 when none waits.
// Unlike pc_idle it works after a break too: what came before the end of a
// run can still reach the program before it closes the port.
int pc_arrived();

// Hands the next received byte that the backend holds already (read from
// the line by the last wait, not yet in its UART) to its UART and takes its
// interrupt at once, as pc_idle does first: 1 when an interrupt was taken,
// 0 when there was none to take. Never waits, and asks the system nothing
// where the last wait left nothing on the line; only where that wait read
// all it had room for is the line read again, without a wait. A program
// takes what one wait brought this way, a byte at a time, and then waits
// again with pc_idle, which sees at once what has come since.
int pc_hand_on();
// 1 once the line of COM port `index` (0 = COM1) could not be taken, or
// refused a speed or format its UART was given (or did not keep it): the
// line then has its own settings back and is closed, and the UART answers
// no more, as an absent one. A driver that has programmed the UART cannot
// tell (an 8250 takes whatever it is given), so a program asks this once
// its port is open; pc_serial_why says why. 0 otherwise, and always on the
// emulated PC.
int pc_serial_failed(int index);

// Says on standard error, in one line (common/why.h), why COM port `index`
// (0 = COM1) is absent or could not be taken, as far as the system tells:
// the device path and the reason (no such device, no UART there, the user
// may not open it and what to do, the program that holds it). Says nothing
// when it knows no reason (the emulated PC). Opens no device.
void pc_serial_why(int index);

// "COM1 is /dev/ttyUSB0, from /home/u/.config/exchtools/ports:3" (", built
// in" for the build's device) into text, for a person: 1; 0, text left
// alone, where the backend has no device to name (the emulated PC). Opens
// nothing. A text cut short by `size` ends where it was cut.
int pc_serial_name(int index, char* text, unsigned size);

// Room for the longest text pc_serial_name gives, its end included: the
// device and the place it came from are at most a line of a table of ports
// each (a kilobyte), which the backend checks where it makes the text.
inline constexpr unsigned pcSerialNameRoom = 2200;
