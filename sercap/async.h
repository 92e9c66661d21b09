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
// Reaches the hardware only through pc.h. Prints nothing, makes no sound.
#pragma once

#include <cstdint>

// Opens port `ComPort` (0 = COM1 .. 3 = COM4) at `BaudRate` bit/s (a rate of
// the baud table) with `WordSize` data bits (5, 6, 7; else 8), `StopBits`
// (2; else 1), `Parity` (1 even, 2 odd; else none); a nonzero
// `ModemControl` makes every send wait for CTS. 1: open; 0: failed.
unsigned char Async_Open(int ComPort, uint32_t BaudRate, int WordSize, int StopBits, int Parity, int ModemControl);

void Async_Close();

// 1 and the byte at *c when one was waiting; 0 and *c untouched otherwise.
unsigned char Async_Receive(unsigned char* c);

// 1 when the byte went to the UART; 0 when it timed out and was not sent.
unsigned char Async_Send(unsigned char c);

void Async_Set_Buffer_Size(int size);
void Asinc_Clear_Buffer();
int Async_Buffer_Char(int selector);
void Async_Test(int on);
void Async_Isr();
