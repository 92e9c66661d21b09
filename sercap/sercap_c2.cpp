// sercap — talks to the board over serial port COM<COM> (1200 bit/s, 8 data
// bits, no parity, one stop bit): sends it the keys typed, keeps up to 60000
// bytes it sends back, shows them as hexadecimal if asked (-d) and writes
// them unchanged to the file named on the command line, if one is. The file
// follows the capture while it goes on, so a kill or a power cut keeps what
// came up to about a second before.
//
// Esc ends the capture, and so does a full buffer; so does a break (Ctrl-C,
// SIGINT, SIGTERM, SIGHUP, SIGQUIT), in the same order: the port is closed
// first, then the rest of the file written. Enter starts a new screen row.
//
// A capture ended by Esc, a full buffer or a break ends with status 0; a run
// that could not capture (the usage text, no port, a port or a file that
// cannot be opened, a capture that could not be written) with status 1, so
// that a script can tell them apart. (The DOS tool ended with 1 only when the
// machine had no serial port.)
//
// Built once per port: COM is 1 or 2 and nothing else differs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "async.h"
#include "beep.h"
#include "capfile.h"
#include "console.h"
#include "filelimit.h"
#include "fsys.h"
#include "messages.h"
#include "pc.h"
#include "prs_coml.h"
#include "streams.h"
#include "why.h"

#ifndef COM
#error "COM, the number of the serial port, must be given when building"
#endif

const unsigned short bufSpace = 60000;
const int ringSize = 2048;
const unsigned short errTone = 2000;
const unsigned short rowLngth = 27;
const unsigned short screenCols = 80;
// The file is brought up to date by the clock (capKeep), whatever the loop
// is doing: it is asked after every key, at every this many bytes of a
// stream with no pause, and whenever the loop is idle.
const unsigned short keepEvery = 64;

const unsigned char keyEsc = 27;
const unsigned char keyEnter = 13;

void Usage() {
  conPuts("Прием и отображение информации из имеющегося\n");
  conPuts("  последовательного порта COMx.\n");
  conPuts("Формат командной строки - \n");
  conPuts("  sercap.exe -d fileName\n");
  conPuts("   где\n");
  conPuts("     -d       - указание выводить на экран принимаемые байты\n");
  conPuts("     fileName - название выходного текстового файла\n");
  conPuts("\n");
}

// What the capture shows, gathered and written in large pieces: a write per
// byte would cost more than all the rest of the capture.
static char screenBuf[4096];
static size_t screenLen = 0;
// The cursor is at the start of a row: what was shown last ended in a line
// break or a carriage return (the messages before the capture end in one).
static bool atRowStart = true;

static void screenFlush() {
  if (screenLen) conWrite(screenBuf, screenLen);
  screenLen = 0;
  conFlush();
}

static void screenPut(const char* bytes, size_t n) {
  if (screenLen + n > sizeof screenBuf) {
    conWrite(screenBuf, screenLen);
    screenLen = 0;
  }
  memcpy(screenBuf + screenLen, bytes, n);
  screenLen += n;
  if (n) atRowStart = bytes[n - 1] == '\n' || bytes[n - 1] == '\r';
}

// The console's line break, as conPuts("\n") writes it.
static const char lineBreak[] = "\r\n";

// How the rows are cut on the screen of the moment: entries per line on a
// screen narrower than 80 columns (0 on 80 or more), whether it is wider.
struct RowShape {
  unsigned short perLine = 0;
  bool wider = false;
};

static RowShape rowShape(unsigned short cols) {
  RowShape r;
  if (cols > 0 && cols < screenCols) {
    // Entries whose digits fit a line, the last one's blank left out.
    unsigned short perLine = static_cast<unsigned short>((cols + 1) / 3);
    r.perLine = perLine ? perLine : 1;
  }
  r.wider = cols > screenCols;
  return r;
}

// The two hexadecimal digits of every byte value, in order.
struct HexPairs {
  char at[512];
};
static constexpr HexPairs hexPairs = [] {
  const char digits[] = "0123456789abcdef";
  HexPairs p{};
  for (int i = 0; i < 256; i++) p.at[2 * i] = digits[i >> 4], p.at[2 * i + 1] = digits[i & 0x0F];
  return p;
}();

// Shows one received byte; symCnt counts the entries of the current row.
// Each entry is "%2.2x ". A row of 27 entries is 81 characters: on the PC's
// 80-column screen the 27th entry's blank wraps to the next row, where the
// "\r" after it brings the cursor back, so the next row overwrites only that
// blank. On a wider terminal that wrap is made by hand (a line break after
// the 80th column). On a narrower one the row would wrap over the lines
// below, wherever the width cut it, and a lone "\r" would bring the next row
// back over them: there a line break takes the place of the blank after the
// 27th entry, and after every entry that fills a line, so that each row
// begins on a line of its own and no entry is cut in two. A pipe or a file
// gets the PC's bytes. How a row ends is decided as it begins, so a resize
// changes only the rows that follow.
[[gnu::always_inline]] static inline void showByte(unsigned char byte, unsigned short* symCnt, RowShape* row) {
  // Runs for every byte received: the state is read once into locals, since
  // each byte stored into the screen's buffer could alias it.
  unsigned short n = *symCnt;
  if (n == 0) *row = rowShape(bios_screen_cols());
  n++;
  *symCnt = n == rowLngth ? 0 : n;
  size_t at = screenLen;
  if (at + 6 > sizeof screenBuf) {
    conWrite(screenBuf, at);
    at = 0;
  }
  char* to = screenBuf + at;
  memcpy(to, hexPairs.at + 2 * byte, 2);
  unsigned short perLine = row->perLine;
  if (n != rowLngth && (perLine == 0 || n % perLine != 0)) {
    to[2] = ' ';
    screenLen = at + 3;
    atRowStart = false;
    return;
  }
  // What follows the digits in place of the blank.
  const char* end;
  size_t len;
  if (perLine) end = lineBreak, len = 4;
  else if (row->wider) end = "\r\n \r", len = 6;
  else end = " \r", len = 4;
  memcpy(to + 2, end, len - 2);
  screenLen = at + len;
  atRowStart = true;
}

int main(int argc, char* argv[]) {
  // The capture file must never become standard output or error, where the
  // screen text would land in it.
  if (!fsStandardStreams()) return 1;
  whyProgram(argv[0]);
  // A file-size limit is a failed write, reported, with what came kept; not
  // a death that loses the capture.
  fileLimitIsError();
  char fName[128];
  memset(fName, 0, sizeof fName);
  strcpy(fName, "iiiiiiii.iii");
  unsigned char recivSlot = 0;
  unsigned char* recivByt = &recivSlot;

  // On Windows the names of the command line in code page 866, as on DOS.
  if (!fsArgs(&argc, &argv)) {
    conPuts(Err_NoMemory);
    why(nullptr, "no memory for the command line");
    return 1;
  }
  char flgOutpt = ParseCommandLine(argc, argv, fName);
  if (!flgOutpt) {
    Usage();
    const char* arg;
    if (const char* reason = CommandLineWhy(argc, argv, &arg)) why(arg, reason);
    return 1;
  }
  bool toFile = flgOutpt == 'F' || flgOutpt == 'A';
  bool toScreen = flgOutpt == 'D' || flgOutpt == 'A';

  unsigned short EquipList = static_cast<unsigned short>((bios_equipment() >> 9) & 7);
  if (EquipList == 0) {
    conPuts("На вашей машине нету портов COM!\n");
    pc_serial_why(COM - 1);
    return 1;
  }
  unsigned short comAdr = bios_serial_base(COM - 1);
  conPrint("\n\nАдрес вашего используемого порта COM%d - %X\n", COM, comAdr);

  // The file is taken for this run before anything in it changes, and its
  // old content is cut only once the port is the capture's: a second run
  // cannot spoil a capture going on, and a run that fails keeps the last one.
  FILE* cfDST = nullptr;
  if (toFile) {
    int held = 0;
    int fd = fsOpenAlone(fName, &held);
    cfDST = fd >= 0 ? dosFdOpen(fd, "wb") : nullptr;
    if (!cfDST) {
      int e = errno;
      if (fd >= 0) fsClose(fd);
      conPrint(Err_OpenFile, fName);
      if (held) why(fName, "another capture is writing this file");
      else if (e) whyErrno(fName, e);
      else why(fName, "cannot be created");
      return 1;
    }
  }
  unsigned char* buffer = static_cast<unsigned char*>(calloc(bufSpace, 1));
  if (!buffer) {
    conPuts(Err_NoMemory);
    why(nullptr, "no memory for the capture's 60000 bytes");
    return 1;
  }
  Async_Set_Buffer_Size(ringSize);

  if (toFile) capStart(cfDST);

  // The first call into the console takes it over (no echo, keys raw), and
  // that must come before the board hears from us: a key typed once the
  // opening byte is out belongs to the board and is never echoed.
  pc_break();

  unsigned short bufCnt = 0;
  bool captured = true;
  if (!Async_Open(COM - 1, 1200, 8, 1, 0, 0)) {
    Beep(errTone);
    conPrint("\nНе могу открыть последовательный порт - %X\n", comAdr);
    pc_serial_why(COM - 1);
    captured = false;
  } else if (toFile && !fsEmpty(dosFd(cfDST))) {
    int e = errno;
    Async_Close();
    conPrint(Err_OpenFile, fName);
    whyErrno(fName, e, "its old content could not be cut");
    free(buffer);
    return 1;
  } else {
    // A byte that came while the port was being opened is not the board's
    // answer to anything: drop it. The first send raises DTR and RTS.
    Async_Receive(recivByt);
    Async_Send(0x00);
    // A person at a terminal learns which device this is, and how to end,
    // even when nothing is shown (file-only mode); a log or a script is
    // spared the line.
    char port[2200];
    if (whyOnScreen() && pc_serial_name(COM - 1, port, sizeof port)) why(port, "capturing; Esc ends the capture");
    // The screen must never hold up the line: what it cannot take at once
    // waits in memory.
    conNoWait();
    unsigned short symCnt = 0;
    RowShape row;
    bool quiet = false;  // the last look found nothing to do
    char Key;
    // Inline at both its calls: it runs for every byte received.
    auto take = [&]() __attribute__((always_inline)) {
      unsigned char b = *recivByt;
      unsigned short n = bufCnt;
      buffer[n++] = b;
      bufCnt = n;
      if (toScreen) showByte(b, &symCnt, &row);
      if (toFile && n % keepEvery == 0) capKeep(buffer, n);
    };
    do {
      if (pc_break()) break;
      bool busy = false;
      if (key_hit()) {
        busy = true;
        Key = static_cast<char>(key_read());
        if (Key == keyEsc) break;
        if (Key == keyEnter) {
          screenPut(lineBreak, 2);
          symCnt = 0;
        } else if (!Async_Send(static_cast<unsigned char>(Key))) {
          Beep(errTone);
        }
        if (toFile) capKeep(buffer, bufCnt);
      }
      bool took = Async_Receive(recivByt);
      if (took) take();
      if (took && Async_Buffer_Char(0) == 0) {
        // The driver's last byte taken: what has come since is handed on
        // in the same pass, so a stream costs one pass a byte. Bytes still
        // in the driver are taken first, before the console is looked at
        // again for keys.
        quiet = true;
        pc_idle(0);
      } else if (busy || took) {
        quiet = false;
      } else if (!quiet) {
        // Whatever has come already, taken without a wait.
        quiet = true;
        pc_idle(0);
      } else {
        // Nothing to do until a key or a byte comes: show what is shown so
        // far, bring the file up to date when that is due, and give up the
        // CPU until then at the latest.
        quiet = false;
        screenFlush();
        int wait = -1;
        if (toFile) {
          capKeep(buffer, bufCnt);
          wait = capWaitMs(bufCnt);
        }
        pc_idle(wait);
      }
    } while (bufCnt < bufSpace);
    // However the capture ends, the bytes that have reached the computer
    // already are the board's last words: through the driver, as every
    // byte, into the capture before the port is closed.
    while (bufCnt < bufSpace) {
      if (Async_Receive(recivByt)) take();
      else if (!pc_arrived()) break;
    }
  }
  Async_Close();
  // The shell's prompt comes next: on a terminal it starts on a row of its
  // own, not after the last byte shown. A pipe or a file gets the PC's bytes.
  if (!atRowStart && conIsScreen()) screenPut(lineBreak, 2);
  screenFlush();

  if (toFile && !capFinish(buffer, bufCnt, cfDST)) {
    int e = errno;
    conPrint(Err_WriteFile, fName);
    if (e) whyErrno(fName, e);
    else why(fName, "not all of the capture could be written");
    captured = false;
  }
  // What the screen has not taken yet is written before the end, unless a
  // break comes first: then what it never took is dropped. Keys typed
  // meanwhile are for no one.
  while (conPush() && !pc_break()) {
    while (key_hit()) key_read();
    pc_idle(-1);
  }
  conDrop();
  free(buffer);
  return captured ? 0 : 1;
}
