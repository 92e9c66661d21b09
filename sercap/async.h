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
