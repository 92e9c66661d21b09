// serial — the Windows backend's serial side: the BIOS table of serial bases
// and the equipment word, found from the system's COM devices, and at each
// base an 8250 register model over its device.
//
// The device is the UART's line: LCR and the divisor latch set its DCB
// (SetCommState), MCR's DTR and RTS go out through EscapeCommFunction, THR
// is a WriteFile, RBR a ReadFile that never waits (COMMTIMEOUTS), MSR comes
// from GetCommModemStatus. Bytes from the device wait in the system's buffer
// until the model takes them, one at a time, into RBR (see win32.h): nothing
// is ever read that does not reach RBR.
//
// A COM port is present when the system knows its name (QueryDosDevice),
// which opens nothing: opening a port raises DTR, which resets many boards.
// Its base is the standard one of its number. The device is opened, for this
// program alone, at the first access to its UART.
//
// pc_idle waits for a received byte with WaitCommEvent(EV_RXCHAR). Where the
// device cannot report that event (Wine's serial ports on pseudo-terminals,
// whose wait gives up at once for want of modem lines) it waits in a read of
// one byte instead, which it ends before pc_idle returns; either way the
// wait never returns at once with nothing to do.
#include <initializer_list>
#include <windows.h>

#include "chips.h"
#include "linux/serial.h"
#include "pc.h"
#include "win32.h"

#ifndef SERCAP_COM1_DEVICE
#define SERCAP_COM1_DEVICE "COM1"
#define SERCAP_COM2_DEVICE "COM2"
#define SERCAP_COM3_DEVICE "COM3"
#define SERCAP_COM4_DEVICE "COM4"
#endif

namespace {

const char* const comDevice[4] = {SERCAP_COM1_DEVICE, SERCAP_COM2_DEVICE, SERCAP_COM3_DEVICE, SERCAP_COM4_DEVICE};
const unsigned short comStandardBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

const unsigned uartClock = 115200;  // 1.8432 MHz / 16
// Room in the system's buffer of a device: at 1200 bit/s some two minutes of
// bytes, for the times the program cannot take them (a console held still).
const DWORD deviceInQueue = 16384, deviceOutQueue = 4096;
// Bytes handed to the system and not yet sent: its buffer of the device, as
// the kernel's is on Linux. THR is empty as long as one of these is free.
const int writeSlots = 16;
const unsigned standardRates[] = {110,  300,   600,   1200,  2400,  4800,   9600,
                                  14400, 19200, 38400, 57600, 115200};

// Reads that return at once with what there is; writes that wait until the
// device takes the byte. And the reads of the one-byte wait: until a byte.
// (SetCommTimeouts takes them by a pointer to non-const.)
COMMTIMEOUTS readNow = {MAXDWORD, 0, 0, 0, 0};
COMMTIMEOUTS readWait = {0, 0, 0, 0, 0};

// One UART and the device behind it.
struct Uart {
  unsigned short base = 0;  // 0: the COM port is absent
  int irq = -1;             // the IRQ its base gives on a PC, -1 beyond 7
  HANDLE device = INVALID_HANDLE_VALUE;  // from the first register access on
  bool failed = false;      // the device could not be opened at that access
  bool ended = false;       // the device failed or vanished: never read again
  DCB saved{};              // its settings before, given back at the end
  COMMTIMEOUTS savedTimeouts{};

  unsigned short divisor = 0;
  unsigned char rbr = 0, ier = 0, lcr = 0, mcr = 0, scr = 0;
  bool dataReady = false, overrun = false;
  bool thrWaiting = false;  // thr is written but not yet handed to the device
  unsigned char thr = 0;
  // The writes handed to the system, oldest first from `firstWrite`; each
  // byte stays where its write reads it until the write is done.
  OVERLAPPED writeOv[writeSlots]{};
  unsigned char wire[writeSlots]{};
  int firstWrite = 0, writes = 0;
  unsigned char lastModem = 0;  // MSR bits 4..7 at the last MSR read

  // What the device has been told, so only changes reach it.
  unsigned char lineLcr = 0;
  unsigned short lineDivisor = 0;
  unsigned char lineModem = 0;  // DTR, RTS as driven

  // pc_idle's wait for a received byte.
  OVERLAPPED eventOv{};
  DWORD eventMask = 0;
  bool eventPending = false;  // a WaitCommEvent is out
  bool eventBroken = false;   // the device cannot report EV_RXCHAR: wait in a read
  OVERLAPPED readOv{};
  unsigned char readByte = 0;
  bool readPending = false;   // that read is out
  bool readWaiting = false;   // the device's reads wait for a byte (readWait)
};

Uart uarts[4];
bool probed = false;
bool exitHookSet = false;

// The BIOS table: a COM port is present when the system has a device of its
// name. Nothing is opened.
void probe() {
  if (probed) return;
  probed = true;
  for (int i = 0; i < 4; i++) {
    Uart& u = uarts[i];
    u = Uart();
    char target[512];
    if (QueryDosDeviceA(comDevice[i], target, sizeof target) == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER) continue;
    u.base = comStandardBase[i];
    int irq = (u.base >> 8) + 1;
    u.irq = irq <= 7 ? irq : -1;
  }
}

bool newEvent(OVERLAPPED* ov) {
  *ov = OVERLAPPED{};
  ov->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return ov->hEvent != nullptr;
}

bool newEvents(Uart& u) {
  bool ok = newEvent(&u.eventOv) && newEvent(&u.readOv);
  for (OVERLAPPED& ov : u.writeOv) ok = ok && newEvent(&ov);
  return ok;
}

void closeEvents(Uart& u) {
  for (OVERLAPPED& ov : u.writeOv)
    if (ov.hEvent) CloseHandle(ov.hEvent), ov.hEvent = nullptr;
  for (OVERLAPPED* ov : {&u.eventOv, &u.readOv})
    if (ov->hEvent) CloseHandle(ov->hEvent), ov->hEvent = nullptr;
}

// Waits for an overlapped operation that is out to end, cancelling it first
// unless `letFinish`; returns the bytes it moved (0 when it failed).
DWORD settle(Uart& u, OVERLAPPED* ov, bool letFinish) {
  if (!letFinish) CancelIoEx(u.device, ov);
  DWORD n = 0;
  if (!GetOverlappedResult(u.device, ov, &n, TRUE)) n = 0;
  return n;
}

void giveBack(Uart& u) {
  if (u.device == INVALID_HANDLE_VALUE) return;
  if (u.eventPending) settle(u, &u.eventOv, false);
  if (u.readPending) settle(u, &u.readOv, false);
  // The last bytes written get a second to leave.
  DWORD until = GetTickCount() + 1000;
  for (; u.writes > 0; u.writes--, u.firstWrite = (u.firstWrite + 1) % writeSlots) {
    OVERLAPPED* ov = &u.writeOv[u.firstWrite];
    DWORD now = GetTickCount(), left = static_cast<LONG>(until - now) > 0 ? until - now : 0;
    settle(u, ov, WaitForSingleObject(ov->hEvent, left) == WAIT_OBJECT_0);
  }
  u.eventPending = u.readPending = false;
  SetCommMask(u.device, 0);
  SetCommState(u.device, &u.saved);
  SetCommTimeouts(u.device, &u.savedTimeouts);
  CloseHandle(u.device);
  closeEvents(u);
  u.device = INVALID_HANDLE_VALUE;
}

void giveBackAll() {
  for (Uart& u : uarts) giveBack(u);
}

unsigned char deviceModemLines(const Uart& u) {
  DWORD status = 0;
  // A device without modem lines (a pseudo-terminal under Wine) reads as a
  // ready line. The MS_*_ON bits are MSR's own bits 4 to 7.
  if (u.ended || !GetCommModemStatus(u.device, &status)) return MSR_CTS | MSR_DSR | MSR_DCD;
  return static_cast<unsigned char>(status & (MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD));
}

// Raw bytes, no flow control, no character translation, no stop on a line
// error: the line as a UART sees it. DTR and RTS as MCR drives them.
void makeRaw(DCB* d, unsigned char modem) {
  d->fBinary = TRUE;
  d->fOutxCtsFlow = FALSE;
  d->fOutxDsrFlow = FALSE;
  d->fDtrControl = (modem & MCR_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  d->fRtsControl = (modem & MCR_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  d->fDsrSensitivity = FALSE;
  d->fTXContinueOnXoff = TRUE;
  d->fOutX = FALSE;
  d->fInX = FALSE;
  d->fErrorChar = FALSE;
  d->fNull = FALSE;
  d->fAbortOnError = FALSE;
}

// The first access to the UART: the device is opened for this program alone
// and made raw, keeping its speed and format, which the registers then show.
bool attach(Uart& u, int index) {
  if (u.device != INVALID_HANDLE_VALUE) return true;
  if (u.failed) return false;
  char path[64] = "\\\\.\\";
  lstrcpynA(path + 4, comDevice[index], static_cast<int>(sizeof path) - 4);
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  DCB d{};
  d.DCBlength = sizeof d;
  if (h == INVALID_HANDLE_VALUE || !GetCommState(h, &d) || !GetCommTimeouts(h, &u.savedTimeouts) || !newEvents(u)) {
    closeEvents(u);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    u.failed = true;
    return false;
  }
  u.device = h;
  u.saved = d;
  if (!exitHookSet) {
    exitHookSet = true;
    atexit(giveBackAll);
  }

  unsigned char lcr = d.ByteSize >= 5 && d.ByteSize <= 8 ? static_cast<unsigned char>(d.ByteSize - 5) : 3;
  if (d.StopBits != ONESTOPBIT) lcr |= 0x04;
  switch (d.Parity) {
    case ODDPARITY: lcr |= 0x08; break;
    case EVENPARITY: lcr |= 0x18; break;
    case MARKPARITY: lcr |= 0x28; break;
    case SPACEPARITY: lcr |= 0x38; break;
    default: break;
  }
  unsigned rate = d.BaudRate;
  unsigned divisor = rate ? (uartClock + rate / 2) / rate : 0;
  u.divisor = static_cast<unsigned short>(divisor > 0xFFFF ? 0xFFFF : divisor);
  u.lcr = u.lineLcr = lcr;
  u.lineDivisor = u.divisor;
  if (d.fDtrControl != DTR_CONTROL_DISABLE) u.mcr |= MCR_DTR;
  if (d.fRtsControl != RTS_CONTROL_DISABLE) u.mcr |= MCR_RTS;
  u.lineModem = u.mcr;

  makeRaw(&d, u.lineModem);
  SetupComm(h, deviceInQueue, deviceOutQueue);
  SetCommState(h, &d);
  SetCommTimeouts(h, &readNow);
  SetCommMask(h, EV_RXCHAR);
  u.lastModem = deviceModemLines(u);
  return true;
}

Uart* uartAt(unsigned short port, int* offset) {
  probe();
  for (int i = 0; i < 4; i++) {
    Uart& u = uarts[i];
    if (u.base && port >= u.base && port < u.base + 8) {
      if (!attach(u, i)) return nullptr;
      *offset = port - u.base;
      return &u;
    }
  }
  return nullptr;
}

// The line format and speed from LCR and the divisor latch.
void applyLine(Uart& u) {
  unsigned char format = u.lcr & 0x3F;
  if (format == u.lineLcr && u.divisor == u.lineDivisor) return;
  DCB d{};
  d.DCBlength = sizeof d;
  if (!GetCommState(u.device, &d)) return;
  makeRaw(&d, u.lineModem);
  d.ByteSize = static_cast<BYTE>(5 + (format & 0x03));
  // Two stop bits; with five data bits the 8250 sends one and a half.
  d.StopBits = !(format & 0x04) ? ONESTOPBIT : (format & 0x03) == 0 ? ONE5STOPBITS : TWOSTOPBITS;
  d.fParity = (format & 0x08) ? TRUE : FALSE;
  if (!(format & 0x08)) d.Parity = NOPARITY;
  else if (format & 0x20) d.Parity = (format & 0x10) ? SPACEPARITY : MARKPARITY;
  else d.Parity = (format & 0x10) ? EVENPARITY : ODDPARITY;
  // Divisor 0 divides by nothing a UART can do: the speed stays.
  if (u.divisor) d.BaudRate = (uartClock + u.divisor / 2) / u.divisor;
  if (!SetCommState(u.device, &d) && u.divisor) {
    // The device has no such rate: the nearest standard one.
    unsigned rate = d.BaudRate, best = standardRates[0];
    for (unsigned r : standardRates)
      if ((r > rate ? r - rate : rate - r) < (best > rate ? best - rate : rate - best)) best = r;
    d.BaudRate = best;
    SetCommState(u.device, &d);
  }
  u.lineLcr = format;
  u.lineDivisor = u.divisor;
}

void applyBreak(Uart& u, unsigned char before) {
  if (!((before ^ u.lcr) & LCR_Break)) return;
  if (u.lcr & LCR_Break) SetCommBreak(u.device);
  else ClearCommBreak(u.device);
}

// DTR and RTS as MCR drives them; in loopback the outputs are inactive. A
// device without modem lines refuses them, which changes nothing.
void applyModem(Uart& u) {
  unsigned char lines = (u.mcr & MCR_Loop) ? 0 : (u.mcr & (MCR_DTR | MCR_RTS));
  unsigned char changed = lines ^ u.lineModem;
  if (changed & MCR_DTR) EscapeCommFunction(u.device, (lines & MCR_DTR) ? SETDTR : CLRDTR);
  if (changed & MCR_RTS) EscapeCommFunction(u.device, (lines & MCR_RTS) ? SETRTS : CLRRTS);
  u.lineModem = lines;
}

void setReadTimeouts(Uart& u, bool waiting) {
  if (u.readWaiting == waiting) return;
  SetCommTimeouts(u.device, waiting ? &readWait : &readNow);
  u.readWaiting = waiting;
}

// How many bytes wait in the system's buffer of the device; -1 when the
// device has failed or vanished, which ends it. A byte the system lost (its
// buffer full, or the UART's own) shows as an overrun.
long queued(Uart& u) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(u.device, &errors, &stat)) {
    u.ended = true;
    return -1;
  }
  if (errors & (CE_OVERRUN | CE_RXOVER)) u.overrun = true;
  return static_cast<long>(stat.cbInQue);
}

// The next byte from the device into an empty RBR, if one is there. In
// loopback the receiver hears only the transmitter. A handler's own reads
// take nothing: the next byte comes with the next call into the stand-in.
void fetch(Uart& u) {
  if (u.dataReady || u.ended || (u.mcr & MCR_Loop) || cpu_in_handler()) return;
  if (queued(u) <= 0) return;
  setReadTimeouts(u, false);
  unsigned char b = 0;
  DWORD n = 0;
  if (ReadFile(u.device, &b, 1, &n, &u.readOv)) {
    // Done at once.
  } else if (GetLastError() == ERROR_IO_PENDING) {
    // The byte is there, so this ends at once; a read that should still be
    // out after a second is given up, keeping what it may have read.
    n = settle(u, &u.readOv, WaitForSingleObject(u.readOv.hEvent, 1000) == WAIT_OBJECT_0);
  } else {
    u.ended = true;
    return;
  }
  if (n == 1) {
    u.rbr = b;
    u.dataReady = true;
  }
}

// Forgets the writes the device has done, oldest first, and hands the byte
// in THR to the system if it has room for it.
void flushThr(Uart& u) {
  while (u.writes > 0 && HasOverlappedIoCompleted(&u.writeOv[u.firstWrite])) {
    DWORD n = 0;
    if (!GetOverlappedResult(u.device, &u.writeOv[u.firstWrite], &n, FALSE)) u.ended = true;
    u.firstWrite = (u.firstWrite + 1) % writeSlots;
    u.writes--;
  }
  if (!u.thrWaiting || u.writes == writeSlots) return;
  u.thrWaiting = false;
  if (u.ended) return;
  int slot = (u.firstWrite + u.writes) % writeSlots;
  u.wire[slot] = u.thr;
  DWORD n = 0;
  if (WriteFile(u.device, &u.wire[slot], 1, &n, &u.writeOv[slot]) || GetLastError() == ERROR_IO_PENDING) u.writes++;
  else u.ended = true;
}

// THRE: THR is empty once its byte has gone to the system. TEMT: the device
// has sent them all.
bool transmitterEmpty(Uart& u) {
  flushThr(u);
  return !u.thrWaiting;
}

void received(Uart& u, unsigned char b) {
  if (u.dataReady) u.overrun = true;
  u.rbr = b;
  u.dataReady = true;
}

unsigned char iir(const Uart& u) {
  if ((u.ier & IER_Line) && u.overrun) return 0x06;
  if ((u.ier & IER_Rx) && u.dataReady) return 0x04;
  return 0x01;
}

// The one place that decides the interrupt line: OUT2 gates it onto the bus.
bool irqLine(const Uart& u) { return (u.mcr & MCR_OUT2) && !(iir(u) & 0x01); }

unsigned char readRegister(Uart& u, int offset) {
  switch (offset) {
    case 0:
      if (u.lcr & LCR_DLAB) return static_cast<unsigned char>(u.divisor & 0xFF);
      if (!u.dataReady) fetch(u);
      u.dataReady = false;
      return u.rbr;
    case 1:
      if (u.lcr & LCR_DLAB) return static_cast<unsigned char>(u.divisor >> 8);
      return u.ier;
    case 2: return iir(u);
    case 3: return u.lcr;
    case 4: return u.mcr;
    case 5: {
      if (!u.dataReady) fetch(u);
      unsigned char v = 0;
      if (u.dataReady) v |= LSR_DR;
      if (u.overrun) v |= LSR_OE;
      if (transmitterEmpty(u)) v |= LSR_THRE;
      if (!u.thrWaiting && u.writes == 0) v |= LSR_TEMT;
      u.overrun = false;
      return v;
    }
    case 6: {
      unsigned char now;
      if (u.mcr & MCR_Loop) {
        now = 0;
        if (u.mcr & MCR_RTS) now |= MSR_CTS;
        if (u.mcr & MCR_DTR) now |= MSR_DSR;
        if (u.mcr & MCR_OUT1) now |= MSR_RI;
        if (u.mcr & MCR_OUT2) now |= MSR_DCD;
      } else {
        now = deviceModemLines(u);
      }
      // Deltas against the last read: a change that came and went between
      // two reads is not seen.
      unsigned char changed = now ^ u.lastModem, delta = 0;
      if (changed & MSR_CTS) delta |= 0x01;
      if (changed & MSR_DSR) delta |= 0x02;
      if ((u.lastModem & MSR_RI) && !(now & MSR_RI)) delta |= 0x04;
      if (changed & MSR_DCD) delta |= 0x08;
      u.lastModem = now;
      return now | delta;
    }
    default: return u.scr;
  }
}

void writeRegister(Uart& u, int offset, unsigned char value) {
  switch (offset) {
    case 0:
      if (u.lcr & LCR_DLAB) {
        u.divisor = static_cast<unsigned short>((u.divisor & 0xFF00) | value);
      } else if (u.mcr & MCR_Loop) {
        received(u, value);
      } else if (!u.ended) {
        // A byte written over one not yet handed to the device replaces it,
        // as on the chip.
        u.thr = value;
        u.thrWaiting = true;
        flushThr(u);
      }
      break;
    case 1:
      if (u.lcr & LCR_DLAB) u.divisor = static_cast<unsigned short>((u.divisor & 0x00FF) | (value << 8));
      else u.ier = value & 0x0F;
      break;
    case 3: {
      unsigned char before = u.lcr;
      u.lcr = value;
      // The divisor and format take effect once the latch is closed again.
      if (!(value & LCR_DLAB)) applyLine(u);
      applyBreak(u, before);
      break;
    }
    case 4:
      u.mcr = value & 0x1F;
      applyModem(u);
      break;
    case 7: u.scr = value; break;
    default: break;  // IIR (no FIFO control on an 8250), LSR, MSR
  }
}

// The UART would take its received-data interrupt at once.
bool receiveOpen(const Uart& u, unsigned char irqs) {
  return u.device != INVALID_HANDLE_VALUE && !u.ended && u.irq >= 0 && (irqs & (1 << u.irq)) && (u.ier & IER_Rx) &&
         (u.mcr & MCR_OUT2) && !(u.mcr & MCR_Loop) && !u.dataReady;
}

// Starts pc_idle's wait for a byte on a device whose buffer is empty.
// Returns the event to wait on, or nullptr with *now set when something
// came at once, or nullptr alone when the device has ended.
HANDLE startWait(Uart& u, int* now) {
  if (!u.eventBroken) {
    if (u.eventPending) return u.eventOv.hEvent;
    u.eventMask = 0;
    if (WaitCommEvent(u.device, &u.eventMask, &u.eventOv)) {
      *now = 1;
      return nullptr;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      u.eventPending = true;
      return u.eventOv.hEvent;
    }
    u.eventBroken = true;
  }
  setReadTimeouts(u, true);
  DWORD n = 0;
  if (ReadFile(u.device, &u.readByte, 1, &n, &u.readOv)) {
    // A read that waits for a byte and ends without one: the device is gone.
    setReadTimeouts(u, false);
    if (n == 1) received(u, u.readByte);
    else u.ended = true;
    *now = 1;
    return nullptr;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    u.readPending = true;
    return u.readOv.hEvent;
  }
  setReadTimeouts(u, false);
  u.ended = true;
  return nullptr;
}

}  // namespace

unsigned short bios_serial_base(int index) {
  if (index < 0 || index >= 4) return 0;
  probe();
  return uarts[index].base;
}

unsigned short bios_equipment() {
  probe();
  int ports = 0;
  for (const Uart& u : uarts)
    if (u.base) ports++;
  return static_cast<unsigned short>(ports << 9);
}

int serial_read(unsigned short port, unsigned char* value) {
  int offset;
  Uart* u = uartAt(port, &offset);
  if (!u) return 0;
  *value = readRegister(*u, offset);
  return 1;
}

int serial_write(unsigned short port, unsigned char value) {
  int offset;
  Uart* u = uartAt(port, &offset);
  if (!u) return 0;
  writeRegister(*u, offset, value);
  return 1;
}

unsigned char serial_irq_lines() {
  unsigned char lines = 0;
  for (const Uart& u : uarts)
    if (u.device != INVALID_HANDLE_VALUE && u.irq >= 0 && irqLine(u)) lines |= static_cast<unsigned char>(1 << u.irq);
  return lines;
}

void serial_service(unsigned char irqs) {
  for (Uart& u : uarts) {
    if (u.device == INVALID_HANDLE_VALUE) continue;
    flushThr(u);
    if (receiveOpen(u, irqs)) fetch(u);
  }
}

int win32_serial_waits(HANDLE* handles, int max, int* now) {
  unsigned char irqs = cpu_open_irqs();
  int n = 0;
  for (Uart& u : uarts) {
    if (u.device == INVALID_HANDLE_VALUE || u.ended) continue;
    if (receiveOpen(u, irqs)) {
      long waiting = queued(u);
      if (waiting > 0) {
        *now = 1;
      } else if (waiting == 0) {
        HANDLE h = startWait(u, now);
        if (h && n < max) handles[n++] = h;
      }
    }
    // A byte waits in THR for the system to take the oldest write off its hands.
    if (u.thrWaiting && u.writes > 0 && n < max) handles[n++] = u.writeOv[u.firstWrite].hEvent;
  }
  return n;
}

void win32_serial_after_wait() {
  for (Uart& u : uarts) {
    if (u.device == INVALID_HANDLE_VALUE) continue;
    if (u.eventPending && HasOverlappedIoCompleted(&u.eventOv)) {
      DWORD n = 0;
      u.eventPending = false;
      // A wait that ended without the event, with nothing come: the device
      // cannot report it (it would end so every time), so wait in reads.
      if (!GetOverlappedResult(u.device, &u.eventOv, &n, FALSE) && queued(u) == 0) u.eventBroken = true;
    }
    if (u.readPending) {
      // The read ends here, whether its byte came or not: a byte read goes
      // to RBR now, while its interrupt can be taken at once. A read that
      // ended by itself without a byte: the device is gone.
      bool done = HasOverlappedIoCompleted(&u.readOv);
      DWORD n = settle(u, &u.readOv, done);
      u.readPending = false;
      setReadTimeouts(u, false);
      if (n == 1) received(u, u.readByte);
      else if (done) u.ended = true;
    }
    flushThr(u);
  }
  cpu_dispatch();
}

void serial_reset() {
  giveBackAll();
  for (Uart& u : uarts) u = Uart();
  probed = false;
  cpu_reset();
}
