// serial.h — inside the Linux backend: what its CPU part (cpu.cpp) and its
// serial part (serial.cpp) ask of each other, and the reset the tests use.
//   serial_read / serial_write  a register access at a UART's address
//   serial_irq_lines            which IRQ lines the UARTs hold up now
//   serial_service              the UARTs' work at an interrupt boundary
//   cpu_open_irqs               the IRQs whose interrupt could be taken now
//   cpu_dispatch                take the interrupts that can be taken now
//   cpu_in_handler              whether a handler runs
//   serial_line_cflag           the termios format bits of an LCR value
//   serial_exact_speed / serial_speed  a line speed that termios has no
//                               constant for (termios2; serial_speed.cpp)
//   serial_probe_base           a COM port's base address, found without opening it
//   serial_reset / cpu_reset    everything back to the start of the program (tests)
#pragma once

// 1 and *value when a UART answers at `port`; 0 when none sits there.
int serial_read(unsigned short port, unsigned char* value);
// 1 when a UART took the write; 0 when none sits at `port`.
int serial_write(unsigned short port, unsigned char value);

// Bit n set: the UART wired to IRQ n holds its interrupt line up.
unsigned char serial_irq_lines();

// At an interrupt boundary: hands a byte that waited for the device to it,
// and for each UART on an IRQ of `irqs` whose received-data interrupt is
// enabled (IER bit 0, OUT2) and whose RBR is empty, takes the next byte from
// the device into RBR. Never waits.
void serial_service(unsigned char irqs);

// The IRQs whose interrupt the CPU would take now: none while the interrupt
// flag is clear or a handler runs; else those unmasked with nothing of the
// same or higher priority in service.
unsigned char cpu_open_irqs();

// Lets each UART take at most one byte from its device (serial_service),
// then takes every interrupt that can be taken now. Does nothing while the
// flag is clear or a handler runs.
void cpu_dispatch();

// 1 while a handler runs. The UARTs read nothing from their devices then.
int cpu_in_handler();

// The termios c_cflag bits (CSIZE, CSTOPB, PARENB, PARODD, CMSPAR) of the
// line format in LCR bits 0..5.
unsigned serial_line_cflag(unsigned char lcr);

// Sets both line speeds of terminal `fd` to `rate` bit/s exactly; 1 on
// success. serial_speed: the output speed in bit/s, 0 when unknown.
int serial_exact_speed(int fd, unsigned rate);
unsigned serial_speed(int fd);

// The base address that the BIOS table shows for COM port `index` (0..3)
// whose device is `path`, found without opening the device (opening a real
// port raises DTR, which resets many boards). 0, absent, when the path is no
// character device, or when the kernel's directory of that device under
// `sysRoot` ("/sys": sysRoot/dev/char/MAJOR:MINOR) shows it is no terminal
// or a serial port with no UART behind it (type 0). Else the I/O address the
// kernel reports for it (its port attribute), or where it reports none (USB
// adapters, pseudo-terminals, no sysfs) the standard base of that COM port.
// A device that exists but that the user may not open is present.
unsigned short serial_probe_base(const char* path, int index, const char* sysRoot);

// Back to the state at program start: every device given back its terminal
// settings and closed, the BIOS table probed anew at its next use, the
// 8259, the interrupt flag and the vectors at power-on (cpu_reset).
void serial_reset();
void cpu_reset();
