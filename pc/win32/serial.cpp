// serial — the Windows backend's serial lines: the COM device behind each
// COM port's UART (pc/backend.h), and the part of pc_idle's wait that is
// theirs.
//
// The device is the UART's line: its format and speed are its DCB
// (SetCommState), DTR and RTS go out through EscapeCommFunction, a byte
// sent is a WriteFile, what has come one ReadFile of what ClearCommError
// shows waiting (COMMTIMEOUTS: it never waits), the inputs come from
// GetCommModemStatus. Bytes wait in the system's buffer of the device until
// the UART's own buffer is empty and its interrupt could be taken.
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
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <windows.h>

#include "backend.h"
#include "com_devices.h"
#include "fsys.h"
#include "pc.h"
#include "why.h"
#include "win32.h"

namespace {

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

// The device behind one UART.
struct Line {
  HANDLE device = INVALID_HANDLE_VALUE;  // from the first register access on
  bool ended = false;       // the device failed or vanished: never read again
  bool endTold = false;     // and standard error has said so
  DCB saved{};              // its settings before, given back at the end
  COMMTIMEOUTS savedTimeouts{};
  bool dtr = false, rts = false;  // as driven, which each DCB set carries too

  // The writes handed to the system, oldest first from `firstWrite`; each
  // byte stays where its write reads it until the write is done.
  OVERLAPPED writeOv[writeSlots]{};
  unsigned char wire[writeSlots]{};
  int firstWrite = 0, writes = 0;

  // pc_idle's wait for a received byte.
  OVERLAPPED eventOv{};
  DWORD eventMask = 0;
  bool eventPending = false;  // a WaitCommEvent is out
  bool eventBroken = false;   // the device cannot report EV_RXCHAR: wait in a read
  OVERLAPPED readOv{};
  unsigned char readByte = 0;
  bool readPending = false;   // that read is out
  bool readWaiting = false;   // the device's reads wait for a byte (readWait)
  bool hasByte = false;       // readByte came in that read, for line_read
  bool lost = false;          // the system lost bytes since line_read last said so
};

Line lines[4];

bool newEvent(OVERLAPPED* ov) {
  *ov = OVERLAPPED{};
  ov->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return ov->hEvent != nullptr;
}

bool newEvents(Line& l) {
  bool ok = newEvent(&l.eventOv) && newEvent(&l.readOv);
  for (OVERLAPPED& ov : l.writeOv) ok = ok && newEvent(&ov);
  return ok;
}

void closeEvents(Line& l) {
  for (OVERLAPPED& ov : l.writeOv)
    if (ov.hEvent) CloseHandle(ov.hEvent), ov.hEvent = nullptr;
  for (OVERLAPPED* ov : {&l.eventOv, &l.readOv})
    if (ov->hEvent) CloseHandle(ov->hEvent), ov->hEvent = nullptr;
}

// Waits for an overlapped operation that is out to end, cancelling it first
// unless `letFinish`; returns the bytes it moved (0 when it failed).
DWORD settle(Line& l, OVERLAPPED* ov, bool letFinish) {
  if (!letFinish) CancelIoEx(l.device, ov);
  DWORD n = 0;
  if (!GetOverlappedResult(l.device, ov, &n, TRUE)) n = 0;
  return n;
}

void giveBack(Line& l) {
  if (l.device == INVALID_HANDLE_VALUE) return;
  if (l.eventPending) settle(l, &l.eventOv, false);
  if (l.readPending) settle(l, &l.readOv, false);
  // The last bytes written get a second to leave.
  long long until = fsNowMs() + 1000;
  for (; l.writes > 0; l.writes--, l.firstWrite = (l.firstWrite + 1) % writeSlots) {
    OVERLAPPED* ov = &l.writeOv[l.firstWrite];
    long long left = until - fsNowMs();
    settle(l, ov, WaitForSingleObject(ov->hEvent, left > 0 ? static_cast<DWORD>(left) : 0) == WAIT_OBJECT_0);
  }
  l.eventPending = l.readPending = false;
  SetCommMask(l.device, 0);
  SetCommState(l.device, &l.saved);
  SetCommTimeouts(l.device, &l.savedTimeouts);
  CloseHandle(l.device);
  closeEvents(l);
  l.device = INVALID_HANDLE_VALUE;
}


// Raw bytes, no flow control, no character translation, no stop on a line
// error: the line as a UART sees it. DTR and RTS as MCR drives them.
void makeRaw(DCB* d, bool dtr, bool rts) {
  d->fBinary = TRUE;
  d->fOutxCtsFlow = FALSE;
  d->fOutxDsrFlow = FALSE;
  d->fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  d->fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  d->fDsrSensitivity = FALSE;
  d->fTXContinueOnXoff = TRUE;
  d->fOutX = FALSE;
  d->fInX = FALSE;
  d->fErrorChar = FALSE;
  d->fNull = FALSE;
  d->fAbortOnError = FALSE;
}

// Forgets the writes the device has done, oldest first; a write that failed
// ends the line. Every call on a line begins here, so that what the system
// has done with its writes is known before anything else is asked of it.
Line& settled(int com) {
  Line& l = lines[com];
  while (l.writes > 0 && HasOverlappedIoCompleted(&l.writeOv[l.firstWrite])) {
    DWORD n = 0;
    if (!GetOverlappedResult(l.device, &l.writeOv[l.firstWrite], &n, FALSE)) l.ended = true;
    l.firstWrite = (l.firstWrite + 1) % writeSlots;
    l.writes--;
  }
  return l;
}

void setReadTimeouts(Line& l, bool waiting) {
  if (l.readWaiting == waiting) return;
  SetCommTimeouts(l.device, waiting ? &readWait : &readNow);
  l.readWaiting = waiting;
}

// How many bytes wait in the system's buffer of the device; -1 when the
// device has failed or vanished, which ends it. Notes a byte the system
// lost (its buffer full, or the UART's own).
long queued(Line& l) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(l.device, &errors, &stat)) {
    l.ended = true;
    return -1;
  }
  if (errors & (CE_OVERRUN | CE_RXOVER)) l.lost = true;
  return static_cast<long>(stat.cbInQue);
}

// Ends the one-byte read of pc_idle's wait, keeping the byte it may have
// read; a read that ended by itself without a byte: the device is gone.
void endRead(Line& l) {
  if (!l.readPending) return;
  bool done = HasOverlappedIoCompleted(&l.readOv);
  DWORD n = settle(l, &l.readOv, done);
  l.readPending = false;
  setReadTimeouts(l, false);
  if (n == 1) l.hasByte = true;
  else if (done) l.ended = true;
}

// Starts pc_idle's wait for a byte on a device whose buffer is empty.
// Returns the event to wait on, or nullptr with *now set when something
// came at once, or nullptr alone when the device has ended.
HANDLE startWait(Line& l, bool* now) {
  if (!l.eventBroken) {
    if (l.eventPending) return l.eventOv.hEvent;
    l.eventMask = 0;
    if (WaitCommEvent(l.device, &l.eventMask, &l.eventOv)) {
      *now = true;
      return nullptr;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      l.eventPending = true;
      return l.eventOv.hEvent;
    }
    l.eventBroken = true;
  }
  if (l.readPending) return l.readOv.hEvent;
  setReadTimeouts(l, true);
  DWORD n = 0;
  if (ReadFile(l.device, &l.readByte, 1, &n, &l.readOv)) {
    // A read that waits for a byte and ends without one: the device is gone.
    setReadTimeouts(l, false);
    if (n == 1) l.hasByte = true;
    else l.ended = true;
    *now = true;
    return nullptr;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    l.readPending = true;
    return l.readOv.hEvent;
  }
  setReadTimeouts(l, false);
  l.ended = true;
  return nullptr;
}

}  // namespace

// The BIOS table: a COM port is present when the system has a device of its
// name. Nothing is opened.
unsigned short line_probe(int com) {
  char target[512];
  if (QueryDosDeviceA(comDevice[com], target, sizeof target) == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return 0;
  return comStandardBase[com];
}

// Why the last try to open each line failed (GetLastError), for pc_serial_why.
static DWORD openError[4] = {};

// The first access to the UART: the device is opened for this program alone
// and made raw, keeping its speed and format, which the registers then show.
int line_open(int com, LineSettings* settings) {
  Line& l = lines[com];
  char path[64] = "\\\\.\\";
  lstrcpynA(path + 4, comDevice[com], static_cast<int>(sizeof path) - 4);
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  DCB d{};
  d.DCBlength = sizeof d;
  if (h == INVALID_HANDLE_VALUE || !GetCommState(h, &d) || !GetCommTimeouts(h, &l.savedTimeouts) || !newEvents(l)) {
    openError[com] = GetLastError();
    closeEvents(l);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return 0;
  }
  l.device = h;
  l.saved = d;
  win32_hold();

  LineFormat& f = settings->format;
  f.dataBits = d.ByteSize >= 5 && d.ByteSize <= 8 ? d.ByteSize : 8;
  f.stopBits = d.StopBits == ONESTOPBIT ? 1 : 2;
  switch (d.Parity) {
    case ODDPARITY: f.parity = Parity::odd; break;
    case EVENPARITY: f.parity = Parity::even; break;
    case MARKPARITY: f.parity = Parity::mark; break;
    case SPACEPARITY: f.parity = Parity::space; break;
    default: f.parity = Parity::none; break;
  }
  settings->rate = d.BaudRate;
  settings->dtr = d.fDtrControl != DTR_CONTROL_DISABLE;
  settings->rts = d.fRtsControl != RTS_CONTROL_DISABLE;
  l.dtr = settings->dtr;
  l.rts = settings->rts;

  makeRaw(&d, l.dtr, l.rts);
  SetupComm(h, deviceInQueue, deviceOutQueue);
  SetCommState(h, &d);
  SetCommTimeouts(h, &readNow);
  SetCommMask(h, EV_RXCHAR);
  return 1;
}

LineSet line_set_format(int com, const LineFormat& format, unsigned rate) {
  Line& l = settled(com);
  DCB d{};
  d.DCBlength = sizeof d;
  if (!GetCommState(l.device, &d)) return LineSet::later;
  makeRaw(&d, l.dtr, l.rts);
  d.ByteSize = format.dataBits;
  // Two stop bits; with five data bits the 8250 sends one and a half.
  d.StopBits = format.stopBits == 1 ? ONESTOPBIT : format.dataBits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  static const BYTE parities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
  d.Parity = parities[static_cast<int>(format.parity)];
  d.fParity = format.parity != Parity::none ? TRUE : FALSE;
  DWORD had = d.BaudRate;
  if (rate) d.BaudRate = rate;
  if (SetCommState(l.device, &d)) return LineSet::done;
  if (!rate) return LineSet::done;
  d.BaudRate = had;
  SetCommState(l.device, &d);
  return LineSet::noSuchRate;
}

// A device without modem lines refuses them, which changes nothing.
void line_set_outputs(int com, bool dtr, bool rts) {
  Line& l = settled(com);
  if (dtr != l.dtr) EscapeCommFunction(l.device, dtr ? SETDTR : CLRDTR);
  if (rts != l.rts) EscapeCommFunction(l.device, rts ? SETRTS : CLRRTS);
  l.dtr = dtr;
  l.rts = rts;
}

void line_set_break(int com, bool on) {
  Line& l = settled(com);
  if (on) SetCommBreak(l.device);
  else ClearCommBreak(l.device);
}

LineInputs line_inputs(int com) {
  Line& l = settled(com);
  DWORD status = 0;
  // A device without modem lines (a pseudo-terminal under Wine) reads as a
  // ready line.
  if (l.ended || !GetCommModemStatus(l.device, &status)) return LineInputs();
  LineInputs in;
  in.cts = status & MS_CTS_ON;
  in.dsr = status & MS_DSR_ON;
  in.ri = status & MS_RING_ON;
  in.dcd = status & MS_RLSD_ON;
  return in;
}

// THR's byte goes to the system while one of the write slots is free.
int line_write(int com, unsigned char byte) {
  Line& l = settled(com);
  if (l.writes == writeSlots) return 0;
  if (l.ended) return 1;
  int slot = (l.firstWrite + l.writes) % writeSlots;
  l.wire[slot] = byte;
  DWORD n = 0;
  if (WriteFile(l.device, &l.wire[slot], 1, &n, &l.writeOv[slot]) || GetLastError() == ERROR_IO_PENDING) l.writes++;
  else l.ended = true;
  return 1;
}

// While every write slot is out, the oldest one's end is what frees THR.
void line_wait(int com, int ms) {
  Line& l = settled(com);
  if (l.device == INVALID_HANDLE_VALUE || l.ended || l.writes < writeSlots) return;
  WaitForSingleObject(l.writeOv[l.firstWrite].hEvent, static_cast<DWORD>(ms));
}

// TEMT: the device has sent every byte handed to it.
int line_sent(int com) { return settled(com).writes == 0 ? 1 : 0; }

// The byte of pc_idle's wait, then all that the system's buffer holds, up
// to `room`, in one read.
int line_read(int com, unsigned char* into, int room, bool* lost) {
  Line& l = settled(com);
  int got = 0;
  endRead(l);
  if (l.hasByte && room > 0) {
    into[got++] = l.readByte;
    l.hasByte = false;
  }
  long waiting = l.ended ? 0 : queued(l);
  if (waiting > room - got) waiting = room - got;
  if (waiting > 0) {
    setReadTimeouts(l, false);
    DWORD n = 0;
    if (ReadFile(l.device, into + got, static_cast<DWORD>(waiting), &n, &l.readOv)) {
      // Done at once.
    } else if (GetLastError() == ERROR_IO_PENDING) {
      // The bytes are there, so this ends at once; a read that should still
      // be out after a second is given up, keeping what it may have read.
      n = settle(l, &l.readOv, WaitForSingleObject(l.readOv.hEvent, 1000) == WAIT_OBJECT_0);
    } else {
      l.ended = true;
      n = 0;
    }
    got += static_cast<int>(n);
  }
  if (l.lost) *lost = true;
  l.lost = false;
  return got;
}

// Says once on standard error that the device of `com` has gone. It is not
// opened again here: the run goes on without it, out of every wait.
static void tellEnded(Line& l, int com) {
  if (!l.ended || l.endTold) return;
  l.endTold = true;
  why(comDevice[com], "the device failed or was unplugged; the capture goes on without it");
}

int line_ended(int com) {
  Line& l = settled(com);
  tellEnded(l, com);
  return l.ended ? 1 : 0;
}

void win32_lines_give_back() {
  for (Line& l : lines) giveBack(l);
}

void line_reset() {
  win32_lines_give_back();
  for (Line& l : lines) l = Line();
}

int win32_serial_waits(LineWait wait[4], HANDLE* handles, int max, bool start) {
  int n = 0;
  for (int com = 0; com < 4; com++) {
    Line& l = settled(com);
    if (l.device == INVALID_HANDLE_VALUE || l.ended) continue;
    if (wait[com].receive) {
      long waiting = l.hasByte ? 1 : l.readPending ? 0 : queued(l);
      bool now = waiting > 0 || (l.readPending && HasOverlappedIoCompleted(&l.readOv));
      if (!now && start && waiting == 0) {
        HANDLE h = startWait(l, &now);
        if (h && n < max) handles[n++] = h;
      }
      if (now) wait[com].came = true;
    }
    // A byte waits in THR for the system to take the oldest write off its hands.
    if (wait[com].transmit && l.writes > 0 && n < max) handles[n++] = l.writeOv[l.firstWrite].hEvent;
  }
  return n;
}

void win32_serial_after_wait(LineWait wait[4]) {
  for (int com = 0; com < 4; com++) {
    Line& l = lines[com];
    if (l.device == INVALID_HANDLE_VALUE) continue;
    if (l.eventPending && HasOverlappedIoCompleted(&l.eventOv)) {
      DWORD n = 0;
      l.eventPending = false;
      // A wait that ended without the event, with nothing come: the device
      // cannot report it (it would end so every time), so wait in reads.
      bool ok = GetOverlappedResult(l.device, &l.eventOv, &n, FALSE);
      long waiting = queued(l);
      if (!ok && waiting == 0) l.eventBroken = true;
      if (waiting > 0) wait[com].came = true;
    }
    // The read ends here, whether its byte came or not: a byte read goes to
    // the UART now, while its interrupt can be taken at once.
    endRead(l);
    if (l.hasByte || l.ended) wait[com].came = true;
    settled(com);
    tellEnded(l, com);
  }
}

void line_poll(LineWait wait[4], int ms) {
  HANDLE handles[8];
  int n = win32_serial_waits(wait, handles, 8, ms != 0);
  bool now = false;
  for (int com = 0; com < 4; com++) now = now || wait[com].came;
  if (!now && ms != 0) {
    fflush(stdout);  // as every wait of the backend (console.cpp)
    if (n > 0) WaitForMultipleObjects(static_cast<DWORD>(n), handles, FALSE, static_cast<DWORD>(ms));
    else Sleep(static_cast<DWORD>(ms));
  }
  win32_serial_after_wait(wait);
}

void pc_serial_why(int index) {
  if (index < 0 || index >= 4) return;
  char target[512];
  if (QueryDosDeviceA(comDevice[index], target, sizeof target) == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    why(comDevice[index], "Windows knows no port of that name");
    return;
  }
  DWORD e = openError[index];
  if (e == 0) return;
  char text[256];
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, text, sizeof text,
                      nullptr))
    snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(e));
  // The system's text ends in a line break of its own.
  text[strcspn(text, "\r\n")] = 0;
  why(comDevice[index], text);
}
