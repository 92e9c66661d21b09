// async.h — the interrupt-driven driver of one PC serial port (8250/16450).
//   Async_Open             find, test and program the port; hook Async_Isr
//   Async_Close            unhook, mask the IRQ, silence the UART
//   Async_Receive          take one received byte from the ring buffer
//   Async_Send             send one byte, waiting a bounded number of reads
//   Async_Set_Buffer_Size  slots of the ring buffer in use
//   Asinc_Clear_Buffer     drop every waiting byte
//   Async_Buffer_Char      bytes waiting (-1 after an overflow) or the highest count
//   Async_Test             local-loopback test mode on or off
//   Async_Isr              the handler hooked to the port's IRQ vector
// then the register constants, the baud table and the driver's state, which
// callers only read (the tests inspect it).
//
// Reaches the hardware only through pc.h. Prints nothing, makes no sound.
// Calling order: Async_Set_Buffer_Size and Async_Test while closed; then
// Async_Open; then any mix of Async_Receive, Async_Send, Async_Buffer_Char and
// Asinc_Clear_Buffer; then Async_Close before the program ends, since the
// hooked vector points into the program.
#pragma once

#include <cstdint>

#include "pc.h"

// Opens port `ComPort` (0 = COM1 .. 3 = COM4) at `BaudRate` bit/s (a rate of
// the baud table) with `WordSize` data bits (5, 6, 7; else 8), `StopBits`
// (2; else 1), `Parity` (1 even, 2 odd; else none); a nonzero
// `ModemControl` makes every send wait for CTS. An open port is closed first.
// 1: open. 0: failed, nothing hooked: no BIOS entry for the index (entry 0,
// or an index outside 0..3), a base whose IRQ would lie outside 0..7, no
// UART answering at the base (IIR bits 3..7 not clear), or a rate that is
// not in the table. No register is written on any failure.
unsigned char Async_Open(int ComPort, uint32_t BaudRate, int WordSize, int StopBits, int Parity, int ModemControl);

// Masks the IRQ, clears IER and MCR, puts the saved vector back. Does
// nothing while closed. The line format and divisor stay as programmed.
void Async_Close();

// 1 and the byte at *c when one was waiting; 0 and *c untouched otherwise.
// Never reads or clears the overflow flag.
unsigned char Async_Receive(unsigned char* c);

// Writes MCR (DTR, RTS, OUT2; loopback in test mode) first, then waits for
// CTS (with modem control) and for THRE, each for at most MaxInt register
// reads. 1 when the byte went to the UART; 0 when it timed out and was not
// sent.
unsigned char Async_Send(unsigned char c);

// Slots of the ring buffer in use, 2..4096, so at most size - 1 bytes wait.
// Ignored while a port is open and for a size outside 2..4096; resets
// nothing.
void Async_Set_Buffer_Size(int size);

// Drops every waiting byte and clears the overflow flag and the highest count.
void Asinc_Clear_Buffer();

// selector != 0: the highest number of bytes that have waited at once since
// the last successful open or clear. selector 0: -1 once a byte has been lost
// to a full buffer, else the number of bytes waiting.
int Async_Buffer_Char(int selector);

// Nonzero: local loopback from the next Async_Open and in every Async_Send
// (MCR bit 4), so sent bytes come back without touching the line.
void Async_Test(int on);

// The handler hooked to vector Async_Irq + 8: moves one byte from RBR into
// the ring buffer (or sets the overflow flag when it is full) and ends the
// interrupt at the 8259. Runs only as an interrupt, never called directly.
void Async_Isr();

// UART registers, offsets from the base (the 8250 layout). With LCR bit 7
// set, offsets 0 and 1 are the low and high byte of the divisor.
inline constexpr unsigned short UART_THR = 0;  // transmitter holding (written)
inline constexpr unsigned short UART_RBR = 0;  // receiver buffer (read)
inline constexpr unsigned short UART_IER = 1;  // interrupt enable
inline constexpr unsigned short UART_IIR = 2;  // interrupt identification (read)
inline constexpr unsigned short UART_LCR = 3;  // line control
inline constexpr unsigned short UART_MCR = 4;  // modem control
inline constexpr unsigned short UART_LSR = 5;  // line status
inline constexpr unsigned short UART_MSR = 6;  // modem status

// The master 8259: its mask register; the end-of-interrupt command port.
inline constexpr unsigned short I8088_IMR = 0x21;

// One row of the baud table: a rate and its divisor, 115200 / rate rounded.
struct Async_Baud_Row {
  uint32_t Baud;
  uint16_t Divisor;
};
extern const int Async_Num_Bauds;  // 19
extern const Async_Baud_Row Async_Baud_Table[];

// The driver's state, module-global; all zero at start unless noted.
// The handler alone writes Async_Buffer_Head and Async_MaxBufferUsed and sets
// Async_Buffer_Overflow; Async_Receive alone writes Async_Buffer_Tail.
extern unsigned char Async_Buffer[4096];   // storage of the ring buffer
extern int Async_Buffer_Max;               // slots in use, 4096 at start
extern int Async_Buffer_Head;              // slot the handler fills next
extern int Async_Buffer_Tail;              // slot Async_Receive empties next
extern int Async_Buffer_Used;              // bytes waiting
extern int Async_MaxBufferUsed;            // highest Async_Buffer_Used since the last open / clear
extern unsigned char Async_Buffer_Overflow;  // 1 once a byte was lost to a full buffer
extern int Async_Port;                     // 1-based number of the port last opened
extern unsigned short Async_Base;          // I/O base of the open port
extern int Async_Irq;                      // its IRQ line
extern pc_isr Async_OriginalVector;        // what vector Async_Irq + 8 held before the hook
extern unsigned char Async_Open_Flag;      // 1 while a port is open
extern unsigned char Modem_Control_Flag;   // 1: every send waits for CTS first
extern unsigned char Async_Test_Flag;      // 1: the UART runs in local loopback
extern int MaxInt;                         // limit of each wait in Async_Send, 32767
