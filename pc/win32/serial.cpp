// serial — the Windows backend's serial lines: the COM device behind each
// COM port's UART (pc/backend.h), and their part of the one wait
// (wait.cpp).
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
// Its base is the standard one of its number. The device is taken, for this
// program alone, at the first access to its UART, by the one function that
// takes a line (takeLine), by the name its table gave it; the console is
// never taken for a line.
//
// A device that fails or vanishes (a USB adapter pulled out) is said so on
// standard error and closed, and four times a second the same function
// takes that name again; once it can, the device has what waited in it
// dropped and is given the settings, DTR, RTS and break the program had
// set, and the capture goes on, as on Linux.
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
#include "exitlist.h"
#include "fsys.h"
#include "intl.h"
#include "lines.h"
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

// Reads that return at once with what there is; writes that wait until the
// device takes the byte. And the reads of the one-byte wait: until a byte.
// (SetCommTimeouts takes them by a pointer to non-const.)
COMMTIMEOUTS readNow = {MAXDWORD, 0, 0, 0, 0};
COMMTIMEOUTS readWait = {0, 0, 0, 0, 0};

// The device behind one UART. Once its line has ended (failed or
// vanished) it is never read again. The line records DTR and RTS as driven,
// which each DCB set carries too.
struct Device {
  HANDLE handle = INVALID_HANDLE_VALUE;  // from the first register access on
  DCB saved{};              // its settings before, given back at the end
  COMMTIMEOUTS savedTimeouts{};
  DCB set{};                // what the program has set, for the device that comes back
  long long nextTry = 0;    // while it has gone: when its name is opened again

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

using ComLine = Line<Device>;
ComLine lines[4];

// How often the name of a device that has gone is opened again; a timer
// wakes the waits meanwhile.
const long retryMs = 250;
HANDLE retryTimer = nullptr;

bool newEvent(OVERLAPPED* ov) {
  *ov = OVERLAPPED{};
  ov->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return ov->hEvent != nullptr;
}

bool newEvents(Device& d) {
  bool ok = newEvent(&d.eventOv) && newEvent(&d.readOv);
  for (OVERLAPPED& ov : d.writeOv) ok = ok && newEvent(&ov);
  return ok;
}

void closeEvents(Device& d) {
  for (OVERLAPPED& ov : d.writeOv)
    if (ov.hEvent) CloseHandle(ov.hEvent), ov.hEvent = nullptr;
  for (OVERLAPPED* ov : {&d.eventOv, &d.readOv})
    if (ov->hEvent) CloseHandle(ov->hEvent), ov->hEvent = nullptr;
}

// Waits for an overlapped operation that is out to end, cancelling it first
// unless `letFinish`; returns the bytes it moved (0 when it failed).
DWORD finishIo(Device& d, OVERLAPPED* ov, bool letFinish) {
  if (!letFinish) CancelIoEx(d.handle, ov);
  DWORD n = 0;
  if (!GetOverlappedResult(d.handle, ov, &n, TRUE)) n = 0;
  return n;
}

void giveLineBack(ComLine& l) {
  Device& d = l.dev;
  if (d.handle == INVALID_HANDLE_VALUE) {
    closeEvents(d);
    return;
  }
  if (d.eventPending) finishIo(d, &d.eventOv, false);
  if (d.readPending) finishIo(d, &d.readOv, false);
  // The last bytes written get a second to leave.
  long long until = fsNowMs() + 1000;
  for (; d.writes > 0; d.writes--, d.firstWrite = (d.firstWrite + 1) % writeSlots) {
    OVERLAPPED* ov = &d.writeOv[d.firstWrite];
    long long left = until - fsNowMs();
    finishIo(d, ov, WaitForSingleObject(ov->hEvent, left > 0 ? static_cast<DWORD>(left) : 0) == WAIT_OBJECT_0);
  }
  d.eventPending = d.readPending = false;
  SetCommMask(d.handle, 0);
  SetCommState(d.handle, &d.saved);
  SetCommTimeouts(d.handle, &d.savedTimeouts);
  CloseHandle(d.handle);
  closeEvents(d);
  d.handle = INVALID_HANDLE_VALUE;
}

// Every line given back its own settings and closed: the serial part's
// give-back at the exit.
void giveLinesBack() { lines_give_back(lines, giveLineBack); }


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
ComLine& lineNow(int com) {
  ComLine& l = lines[com];
  Device& d = l.dev;
  while (d.writes > 0 && HasOverlappedIoCompleted(&d.writeOv[d.firstWrite])) {
    DWORD n = 0;
    if (!GetOverlappedResult(d.handle, &d.writeOv[d.firstWrite], &n, FALSE)) l.ended = true;
    d.firstWrite = (d.firstWrite + 1) % writeSlots;
    d.writes--;
  }
  return l;
}

void setReadTimeouts(Device& d, bool waiting) {
  if (d.readWaiting == waiting) return;
  SetCommTimeouts(d.handle, waiting ? &readWait : &readNow);
  d.readWaiting = waiting;
}

// How many bytes wait in the system's buffer of the device; -1 when the
// device has failed or vanished, which ends it. Notes a byte the system
// lost (its buffer full, or the UART's own).
long queued(ComLine& l) {
  Device& d = l.dev;
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(d.handle, &errors, &stat)) {
    l.ended = true;
    return -1;
  }
  if (errors & (CE_OVERRUN | CE_RXOVER)) d.lost = true;
  return static_cast<long>(stat.cbInQue);
}

// Ends the one-byte read of pc_idle's wait, keeping the byte it may have
// read; a read that ended by itself without a byte: the device is gone.
void endRead(ComLine& l) {
  Device& d = l.dev;
  if (!d.readPending) return;
  bool done = HasOverlappedIoCompleted(&d.readOv);
  DWORD n = finishIo(d, &d.readOv, done);
  d.readPending = false;
  setReadTimeouts(d, false);
  if (n == 1) d.hasByte = true;
  else if (done) l.ended = true;
}

// Starts pc_idle's wait for a byte on a device whose buffer is empty.
// Returns the event to wait on, or nullptr with *now set when something
// came at once, or nullptr alone when the device has ended.
HANDLE startWait(ComLine& l, bool* now) {
  Device& d = l.dev;
  if (!d.eventBroken) {
    if (d.eventPending) return d.eventOv.hEvent;
    d.eventMask = 0;
    if (WaitCommEvent(d.handle, &d.eventMask, &d.eventOv)) {
      *now = true;
      return nullptr;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      d.eventPending = true;
      return d.eventOv.hEvent;
    }
    d.eventBroken = true;
  }
  if (d.readPending) return d.readOv.hEvent;
  setReadTimeouts(d, true);
  DWORD n = 0;
  if (ReadFile(d.handle, &d.readByte, 1, &n, &d.readOv)) {
    // A read that waits for a byte and ends without one: the device is gone.
    setReadTimeouts(d, false);
    if (n == 1) d.hasByte = true;
    else l.ended = true;
    *now = true;
    return nullptr;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    d.readPending = true;
    return d.readOv.hEvent;
  }
  setReadTimeouts(d, false);
  l.ended = true;
  return nullptr;
}

}  // namespace

// A port's device as the system's name space has it (COM10, not \\.\COM10):
// the tables may give it either way.
static const char* dosName(int com) {
  const char* name = comPath(com);
  return strncmp(name, "\\\\.\\", 4) == 0 ? name + 4 : name;
}

// The BIOS table: a COM port is present when the system has a device of its
// name. Nothing is opened.
unsigned short line_probe(int com) {
  char target[512];
  const char* name = dosName(com);
  if (!name[0] || (QueryDosDeviceA(name, target, sizeof target) == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER))
    return 0;
  return comStandardBase[com];
}

namespace {

// Why taking a line failed, for pc_serial_why: the system's error
// (GetLastError), 0 when it is no call's, and what failed, in words.
struct TakeFailure {
  DWORD err = 0;
  const char* what = nullptr;
};
TakeFailure openFailure[4];

// What takeLine made of a device.
struct Taken {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB found{};                  // its settings as they were found
  COMMTIMEOUTS foundTimeouts{};
  DCB set{};                    // those it has now, read back
};

}  // namespace

// The names of the console, which opens as a device and is no serial line.
const char* win32_not_a_line(const char* name) {
  for (const char* c : {"CON", "CONIN$", "CONOUT$"})
    if (lstrcmpiA(name, c) == 0) return N_("the console is no serial line");
  return nullptr;
}

namespace {

// Which of the settings asked for a device did not keep, as they were read
// back; nullptr when it kept them all. DTR and RTS are the program's to
// drive and are not asked back: a device without modem lines reports them
// as it likes.
const char* notKept(const DCB& asked, const DCB& got) {
  if (got.BaudRate != asked.BaudRate) return N_("its speed");
  if (got.ByteSize != asked.ByteSize || got.Parity != asked.Parity || got.StopBits != asked.StopBits)
    return N_("its format (data bits, parity, stop bits)");
  if (got.fOutxCtsFlow != asked.fOutxCtsFlow || got.fOutxDsrFlow != asked.fOutxDsrFlow ||
      got.fDsrSensitivity != asked.fDsrSensitivity || got.fOutX != asked.fOutX || got.fInX != asked.fInX)
    return N_("its flow control");
  if (got.fNull != asked.fNull || got.fErrorChar != asked.fErrorChar || got.fAbortOnError != asked.fAbortOnError)
    return N_("its character handling");
  return nullptr;
}

int failTake(TakeFailure* f, DWORD err, const char* what) {
  *f = TakeFailure{err, what};
  return 0;
}

// The one way the device of COM port `com` is taken, at the first open and
// at every open after it came back: by the name the port's table (or the
// build) gives it, never the console's; opened for this program alone (no
// sharing); its settings read; what waited in it dropped; its buffers sized;
// given `asked` (nullptr: its own settings made raw, its DTR and RTS as they
// were), and those read back as asked; reads that never wait, and the
// event of a received byte. Every step is checked: 0 when any fails, with
// *f saying where and why, and the device then has its settings back and is
// closed. 1 with *t filled.
int takeLine(int com, const DCB* asked, Taken* t, TakeFailure* f) {
  const char* name = dosName(com);
  if (win32_not_a_line(name)) return failTake(f, 0, N_("the console is no serial line; not opened"));
  // COM10 and above are reached only through the device space.
  char path[portNameRoom + 4] = "\\\\.\\";
  lstrcpynA(path + 4, name, static_cast<int>(sizeof path) - 4);
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failTake(f, GetLastError(), nullptr);
  bool changed = false;
  auto fail = [&](const char* what, bool withError = true) {
    DWORD e = withError ? GetLastError() : 0;
    if (changed) {
      SetCommState(h, &t->found);
      SetCommTimeouts(h, &t->foundTimeouts);
    }
    CloseHandle(h);
    return failTake(f, e, what);
  };
  DWORD mode;
  if (GetConsoleMode(h, &mode)) return fail(N_("the console is no serial line"), false);
  t->found.DCBlength = sizeof t->found;
  if (!GetCommState(h, &t->found) || !GetCommTimeouts(h, &t->foundTimeouts))
    return fail(N_("its settings cannot be read (GetCommState)"));
  if (!PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR)) return fail(N_("what waited in it cannot be dropped (PurgeComm)"));
  if (!SetupComm(h, deviceInQueue, deviceOutQueue)) return fail(N_("its buffers cannot be sized (SetupComm)"));
  DCB want = asked ? *asked : t->found;
  if (!asked) makeRaw(&want, t->found.fDtrControl != DTR_CONTROL_DISABLE, t->found.fRtsControl != RTS_CONTROL_DISABLE);
  changed = true;
  if (!SetCommState(h, &want)) return fail(N_("it cannot be made a raw line (SetCommState); given back as it was"));
  t->set.DCBlength = sizeof t->set;
  if (!GetCommState(h, &t->set)) return fail(N_("its settings cannot be read back (GetCommState); given back as it was"));
  if (const char* which = notKept(want, t->set)) {
    static char reason[4][400];
    snprintf(reason[com], sizeof reason[com],
             tr("it did not keep the raw settings it was given: %s read back otherwise; given back as it was"), tr(which));
    return fail(reason[com], false);
  }
  if (!SetCommTimeouts(h, &readNow) || !SetCommMask(h, EV_RXCHAR))
    return fail(N_("its reads cannot be made to return at once (SetCommTimeouts); given back as it was"));
  t->handle = h;
  return 1;
}

}  // namespace

// The first access to the UART: the device is taken (takeLine) for this
// program alone and made raw, keeping its speed and format, which the
// registers then show.
int line_open(int com, LineSettings* settings) {
  ComLine& l = lines[com];
  Taken t;
  openFailure[com] = TakeFailure();
  if (!newEvents(l.dev)) {
    openFailure[com] = TakeFailure{GetLastError(), nullptr};
    closeEvents(l.dev);
    return 0;
  }
  if (!takeLine(com, nullptr, &t, &openFailure[com])) {
    closeEvents(l.dev);
    return 0;
  }
  l.dev.handle = t.handle;
  l.dev.saved = t.found;
  l.dev.savedTimeouts = t.foundTimeouts;
  l.dev.set = t.set;
  giveBackAtExit(giveLinesBack);

  const DCB& d = t.found;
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
  if (!retryTimer) retryTimer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  return 1;
}

LineSet line_set_format(int com, const LineFormat& format, unsigned rate) {
  ComLine& l = lineNow(com);
  DCB d{};
  d.DCBlength = sizeof d;
  if (!GetCommState(l.dev.handle, &d)) return LineSet::later;
  makeRaw(&d, l.dtr, l.rts);
  d.ByteSize = format.dataBits;
  // Two stop bits; with five data bits the 8250 sends one and a half.
  d.StopBits = format.stopBits == 1 ? ONESTOPBIT : format.dataBits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  static const BYTE parities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
  d.Parity = parities[static_cast<int>(format.parity)];
  d.fParity = format.parity != Parity::none ? TRUE : FALSE;
  DWORD had = d.BaudRate;
  if (rate) d.BaudRate = rate;
  if (SetCommState(l.dev.handle, &d)) {
    l.dev.set = d;
    return LineSet::done;
  }
  if (!rate) return LineSet::done;
  d.BaudRate = had;
  SetCommState(l.dev.handle, &d);
  l.dev.set = d;
  return LineSet::noSuchRate;
}

// A device without modem lines refuses them, which changes nothing.
void line_set_outputs(int com, bool dtr, bool rts) {
  ComLine& l = lineNow(com);
  LineOutputChange c = line_set_outputs_as(l, dtr, rts);
  if (c.dtr) EscapeCommFunction(l.dev.handle, dtr ? SETDTR : CLRDTR);
  if (c.rts) EscapeCommFunction(l.dev.handle, rts ? SETRTS : CLRRTS);
}

void line_set_break(int com, bool on) {
  ComLine& l = lineNow(com);
  l.breakOn = on;
  if (on) SetCommBreak(l.dev.handle);
  else ClearCommBreak(l.dev.handle);
}

LineInputs line_inputs(int com) {
  ComLine& l = lineNow(com);
  DWORD status = 0;
  // A device without modem lines (a pseudo-terminal under Wine) reads as a
  // ready line.
  if (l.ended || !GetCommModemStatus(l.dev.handle, &status)) return LineInputs();
  LineInputs in;
  in.cts = status & MS_CTS_ON;
  in.dsr = status & MS_DSR_ON;
  in.ri = status & MS_RING_ON;
  in.dcd = status & MS_RLSD_ON;
  return in;
}

// THR's byte goes to the system while one of the write slots is free.
int line_write(int com, unsigned char byte) {
  ComLine& l = lineNow(com);
  Device& d = l.dev;
  if (d.writes == writeSlots) return 0;
  if (l.ended) return 1;
  int slot = (d.firstWrite + d.writes) % writeSlots;
  d.wire[slot] = byte;
  DWORD n = 0;
  if (WriteFile(d.handle, &d.wire[slot], 1, &n, &d.writeOv[slot]) || GetLastError() == ERROR_IO_PENDING) d.writes++;
  else l.ended = true;
  return 1;
}

// While every write slot is out, the oldest one's end is what frees THR.
void line_wait(int com, int ms) {
  ComLine& l = lineNow(com);
  Device& d = l.dev;
  if (d.handle == INVALID_HANDLE_VALUE || l.ended || d.writes < writeSlots) return;
  WaitForSingleObject(d.writeOv[d.firstWrite].hEvent, static_cast<DWORD>(ms));
}

// TEMT: the device has sent every byte handed to it.
int line_sent(int com) { return lineNow(com).dev.writes == 0 ? 1 : 0; }

// The byte of pc_idle's wait, then all that the system's buffer holds, up
// to `room`, in one read.
int line_read(int com, unsigned char* into, int room, bool* lost) {
  ComLine& l = lineNow(com);
  Device& d = l.dev;
  int got = 0;
  endRead(l);
  if (d.hasByte && room > 0) {
    into[got++] = d.readByte;
    d.hasByte = false;
  }
  long waiting = l.ended ? 0 : queued(l);
  if (waiting > room - got) waiting = room - got;
  if (waiting > 0) {
    setReadTimeouts(d, false);
    DWORD n = 0;
    if (ReadFile(d.handle, into + got, static_cast<DWORD>(waiting), &n, &d.readOv)) {
      // Done at once.
    } else if (GetLastError() == ERROR_IO_PENDING) {
      // The bytes are there, so this ends at once; a read that should still
      // be out after a second is given up, keeping what it may have read.
      n = finishIo(d, &d.readOv, WaitForSingleObject(d.readOv.hEvent, 1000) == WAIT_OBJECT_0);
    } else {
      l.ended = true;
      n = 0;
    }
    got += static_cast<int>(n);
  }
  if (d.lost) *lost = true;
  d.lost = false;
  return got;
}

namespace {

bool anyGone() {
  for (const ComLine& l : lines)
    if (l.ended && l.dev.handle == INVALID_HANDLE_VALUE) return true;
  return false;
}

void armRetry(bool on) {
  if (!retryTimer) return;
  if (!on) {
    CancelWaitableTimer(retryTimer);
    return;
  }
  LARGE_INTEGER due;
  due.QuadPart = -retryMs * 10000;  // relative, in 100 ns
  SetWaitableTimer(retryTimer, &due, retryMs, nullptr, nullptr, FALSE);
}

// The device of an ended line closed, whatever it had out ended first, so
// that its name can be opened again.
void close(ComLine& l) {
  Device& d = l.dev;
  if (d.handle == INVALID_HANDLE_VALUE) return;
  if (d.eventPending) finishIo(d, &d.eventOv, false);
  if (d.readPending) finishIo(d, &d.readOv, false);
  for (; d.writes > 0; d.writes--, d.firstWrite = (d.firstWrite + 1) % writeSlots)
    finishIo(d, &d.writeOv[d.firstWrite], false);
  d.eventPending = d.readPending = d.readWaiting = false;
  d.firstWrite = 0;
  CloseHandle(d.handle);
  d.handle = INVALID_HANDLE_VALUE;
  d.nextTry = fsNowMs() + retryMs;
  armRetry(true);
}

// A line that has gone, taken again (takeLine, as the first time) by the
// name its table gave it, with the settings the program had set, then given
// break as the program had it (DTR and RTS are in those settings). At the
// end it gets back what it had when it was first opened here.
void comeBack(int com) {
  ComLine& l = lines[com];
  Device& d = l.dev;
  DCB set = d.set;
  makeRaw(&set, l.dtr, l.rts);
  Taken t;
  TakeFailure failed;
  if (!takeLine(com, &set, &t, &failed)) return;
  if (l.breakOn) SetCommBreak(t.handle);
  d.handle = t.handle;
  d.hasByte = false;
  line_back(l);
  why(comPath(com), "the device is back; opened again with the same settings");
  if (!anyGone()) armRetry(false);
}

}  // namespace

// Says once on standard error that the device of `com` has gone, and closes
// it, so that its name can be opened again.
static void tellEnded(ComLine& l, int com) {
  line_tell_end(l, com, 0, N_("the device failed or was unplugged; waiting for it to come back"));
  // A byte read before the end is still the UART's to take.
  if (l.ended && !l.dev.hasByte) close(l);
}

int line_ended(int com) {
  ComLine& l = lineNow(com);
  tellEnded(l, com);
  return l.ended ? 1 : 0;
}

void line_reset() {
  lines_reset(lines, giveLineBack);
  comPortsForget();
}

int win32_serial_waits(LineWait wait[4], HANDLE* handles, int max, bool start) {
  int n = 0;
  // A line that has gone has no handle of its own: the timer stands for it.
  if (retryTimer && anyGone() && n < max) handles[n++] = retryTimer;
  for (int com = 0; com < 4; com++) {
    ComLine& l = lineNow(com);
    Device& d = l.dev;
    if (d.handle == INVALID_HANDLE_VALUE || l.ended) continue;
    if (wait[com].receive) {
      long waiting = d.hasByte ? 1 : d.readPending ? 0 : queued(l);
      bool now = waiting > 0 || (d.readPending && HasOverlappedIoCompleted(&d.readOv));
      if (!now && start && waiting == 0) {
        HANDLE h = startWait(l, &now);
        if (h && n < max) handles[n++] = h;
      }
      if (now) wait[com].came = true;
    }
    // A byte waits in THR for the system to take the oldest write off its hands.
    if (wait[com].transmit && d.writes > 0 && n < max) handles[n++] = d.writeOv[d.firstWrite].hEvent;
  }
  return n;
}

void win32_serial_after_wait(LineWait wait[4]) {
  for (int com = 0; com < 4; com++) {
    ComLine& l = lines[com];
    Device& d = l.dev;
    if (d.handle == INVALID_HANDLE_VALUE) {
      if (l.ended && fsNowMs() >= d.nextTry) {
        d.nextTry = fsNowMs() + retryMs;
        comeBack(com);
      }
      continue;
    }
    if (d.eventPending && HasOverlappedIoCompleted(&d.eventOv)) {
      DWORD n = 0;
      d.eventPending = false;
      // A wait that ended without the event, with nothing come: the device
      // cannot report it (it would end so every time), so wait in reads.
      bool ok = GetOverlappedResult(d.handle, &d.eventOv, &n, FALSE);
      long waiting = queued(l);
      if (!ok && waiting == 0) d.eventBroken = true;
      if (waiting > 0) wait[com].came = true;
    }
    // The read ends here, whether its byte came or not: a byte read goes to
    // the UART now, while its interrupt can be taken at once.
    endRead(l);
    if (d.hasByte || l.ended) wait[com].came = true;
    lineNow(com);
    tellEnded(l, com);
  }
}

// Each line names the port, its device and where that came from (a table's
// line, or the build), then the reason.
void pc_serial_why(int index) {
  if (index < 0 || index >= 4) return;
  char label[comLabelRoom];
  if (comTablesWhy(index, label, sizeof label)) return;
  char target[512];
  if (QueryDosDeviceA(dosName(index), target, sizeof target) == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    why(label, "Windows knows no port of that name");
    return;
  }
  const TakeFailure& f = openFailure[index];
  if (f.err == 0) {
    if (f.what) why(label, f.what);
    return;
  }
  // The system's words in the user's language, in the console's code page
  // 866 (FormatMessageA would give them in the ANSI code page).
  char text[512];
  wchar_t wide[256];
  if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, f.err, 0, wide,
                      sizeof wide / sizeof wide[0], nullptr) ||
      WideCharToMultiByte(866, 0, wide, -1, text, sizeof text, nullptr, nullptr) <= 0)
    snprintf(text, sizeof text, tr("Windows error %lu"), static_cast<unsigned long>(f.err));
  // The system's text ends in a line break of its own.
  text[strcspn(text, "\r\n")] = 0;
  if (f.what) {
    char reason[1024];
    snprintf(reason, sizeof reason, "%s (%s)", text, tr(f.what));
    why(label, reason);
  } else {
    why(label, text);
  }
}
