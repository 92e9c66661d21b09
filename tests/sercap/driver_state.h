// driver_state.h — puts the driver's state back as it is at program start,
// so that every test begins with a driver that has never run.
#pragma once

#include <cstring>

#include "async.h"

inline void resetDriver() {
  memset(Async_Buffer, 0, sizeof Async_Buffer);
  Async_Buffer_Max = 4096;
  Async_Buffer_Head = Async_Buffer_Tail = Async_Buffer_Used = Async_MaxBufferUsed = 0;
  Async_Buffer_Overflow = 0;
  Async_Port = 0;
  Async_Base = 0;
  Async_Irq = 0;
  Async_OriginalVector = nullptr;
  Async_Open_Flag = Modem_Control_Flag = Async_Test_Flag = 0;
  MaxInt = 32767;
}
