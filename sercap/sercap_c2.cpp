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

#include "about.h"
#include "async.h"
#include "beep.h"
#include "capfile.h"
#include "console.h"
#include "filelimit.h"
#include "fsys.h"
#include "intl.h"
#include "messages.h"
#include "pc.h"
#include "progress.h"
#include "prs_coml.h"
#include "screen.h"
#include "streams.h"
#include "why.h"

#ifndef COM
#error "COM, the number of the serial port, must be given when building"
#endif

const unsigned short bufSpace = 60000;
const int ringSize = 2048;
const unsigned short errTone = 2000;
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

// Why the capture file could not be had, as fsOpenAlone said.
static void sayRefused(const char* fName, int refused, int e) {
  char holder[160], program[64], reason[400];
  switch (refused) {
    case fsHeld:
      // Only a sercap's lock is another capture.
      if (!fsLockHolder(fName, holder, sizeof holder, program, sizeof program))
        why(fName, "another program has locked this file");
      else {
        // sercap1, sercap2, the -sim builds and the test builds sercap_t1, sercap_t2.
        const char* after = strncmp(program, "sercap", 6) == 0 ? program + 6 : "";
        if (strncmp(after, "_t", 2) == 0) after += 2;
        bool capture = *after >= '1' && *after <= '4';
        snprintf(reason, sizeof reason,
                 capture ? tr("another capture is writing this file (%s)") : tr("locked by a program that is not sercap (%s)"),
                 holder);
        why(fName, reason);
      }
      break;
    case fsNotOwn:
      why(fName, e == ELOOP ? N_("a symbolic link in a folder with the sticky bit, where anyone may have put it; not followed")
                            : N_("another user's file in a folder with the sticky bit; only a file of the runner's own is written there"));
      break;
    default:
      if (e) whyErrno(fName, e);
      else why(fName, "cannot be created");
  }
}

// The capture file taken for this run, before anything in it changes: a
// second run cannot spoil a capture going on. Its old content is cut only
// once the port is the capture's (main), so that a run that fails keeps the
// last one. nullptr, said why, when it cannot be had.
static FILE* takeFile(const char* fName) {
  int refused = 0;
  int fd = fsOpenAlone(fName, 0, &refused);
  if (fd < 0 && refused == fsNoReader) {
    why(fName, "a FIFO that no program reads yet; waiting for its reader");
    fd = fsOpenAlone(fName, 1, &refused);
  }
  FILE* cfDST = fd >= 0 ? dosFdOpen(fd, "wb") : nullptr;
  if (!cfDST) {
    int e = errno;
    if (fd >= 0) fsClose(fd);
    conPrint(Err_OpenFile, fName);
    sayRefused(fName, refused, e);
  }
  return cfDST;
}

// Opens the port for the capture: 1, or 0 with the tone and the message.
// A line that would not take the speed and format the driver gave its UART
// is a port that cannot be opened too, though the driver could not see it.
static int openPort(unsigned short comAdr) {
  if (Async_Open(COM - 1, 1200, 8, 1, 0, 0)) {
    if (!pc_serial_failed(COM - 1)) return 1;
    Async_Close();
  }
  Beep(errTone);
  conPrint("\nНе могу открыть последовательный порт - %X\n", comAdr);
  pc_serial_why(COM - 1);
  return 0;
}

// How the loop waits once it has taken every byte at hand: the screen is
// shown, the file brought up to date when that is due, the status row too,
// and the CPU given up until a key or a byte comes, or the file's next save
// or the row's next change at the latest. What has come meanwhile ends the
// wait at once.
static void waitForMore(const unsigned char* buffer, unsigned short bufCnt, bool toFile) {
  screenFlush();
  int wait = -1;
  if (toFile) {
    capKeep(buffer, bufCnt);
    wait = capWaitMs(bufCnt);
  }
  progressShow(bufCnt);
  int row = progressWaitMs(bufCnt);
  if (row >= 0 && (wait < 0 || row < wait)) wait = row;
  pc_idle(wait);
}

// The capture on the open port, until Esc, a full buffer or a break, and
// then the bytes that had reached the computer already. Returns how many
// bytes it kept in buffer.
static unsigned short capture(unsigned char* buffer, bool toScreen, bool toFile) {
  unsigned char recivSlot = 0;
  unsigned char* recivByt = &recivSlot;
  // A byte that came while the port was being opened is not the board's
  // answer to anything: drop it. The first send raises DTR and RTS.
  Async_Receive(recivByt);
  Async_Send(0x00);
  // A person at a terminal learns which device this is, and how to end,
  // even when nothing is shown (file-only mode); a log or a script is
  // spared the line.
  char port[pcSerialNameRoom];
  if (whyOnScreen() && pc_serial_name(COM - 1, port, sizeof port)) why(port, "capturing; Esc ends the capture");
  // The screen must never hold up the line: what it cannot take at once
  // waits in memory.
  conNoWait();
  // Without the bytes on the screen, a status row says how it goes.
  progressStart(COM, bufSpace, !toScreen);
  unsigned short bufCnt = 0;
  unsigned short symCnt = 0;
  char Key;
  auto take = [&] {
    unsigned char b = *recivByt;
    buffer[bufCnt++] = b;
    if (toScreen) screenByte(b, &symCnt);
    if (toFile && bufCnt % keepEvery == 0) capKeep(buffer, bufCnt);
  };
  // A pass looks at the break and the keys, then takes every byte at hand
  // (those in the driver's ring, and each that the stand-in holds already,
  // handed on in turn), then waits: a stream costs the console's checks and
  // the wait once for all that one wait brought, not once a byte.
  do {
    if (pc_break()) break;
    if (key_hit()) {
      Key = static_cast<char>(key_read());
      if (Key == keyEsc) break;
      if (Key == keyEnter) screenNewRow(&symCnt);
      else if (!Async_Send(static_cast<unsigned char>(Key))) Beep(errTone);
      if (toFile) capKeep(buffer, bufCnt);
    }
    do {
      while (bufCnt < bufSpace && Async_Receive(recivByt)) take();
    } while (bufCnt < bufSpace && pc_hand_on());
    if (bufCnt < bufSpace) waitForMore(buffer, bufCnt, toFile);
  } while (bufCnt < bufSpace);
  // However the capture ends, the bytes that have reached the computer
  // already are the board's last words: through the driver, as every
  // byte, into the capture before the port is closed.
  while (bufCnt < bufSpace) {
    if (Async_Receive(recivByt)) take();
    else if (!pc_arrived()) break;
  }
  return bufCnt;
}

// The end, once the port is closed: the screen, then the file, then the
// line that says what came of it, then what the screen has not taken yet.
// Returns the exit status.
static int finish(unsigned char* buffer, unsigned short bufCnt, FILE* cfDST, const char* fName, bool captured) {
  // The shell's prompt comes next: on a terminal it starts on a row of its
  // own, not after the last byte shown.
  screenEndLine();
  screenFlush();
  // capFinish has said why on standard error.
  bool whole = true;
  if (cfDST && !capFinish(buffer, bufCnt, cfDST)) {
    conPrint(Err_WriteFile, fName);
    whole = false;
  }
  if (captured) progressEnd(bufCnt, cfDST ? fName : nullptr, whole);
  captured = captured && whole;
  // What the screen has not taken yet is written before the end, unless a
  // break comes first: then what it never took is dropped. Keys typed
  // meanwhile are for no one.
  while (conPush() && !pc_break()) {
    while (key_hit()) key_read();
    pc_idle(-1);
  }
  conDrop();
  free(buffer);
  char kept[400];
  snprintf(kept, sizeof kept, tr("the capture is in %s all the same; only what was shown was lost"), fName);
  return whyStatus(captured ? 0 : 1, cfDST ? kept : nullptr);
}

int main(int argc, char* argv[]) {
  // The capture file must never become standard output or error, where the
  // screen text would land in it.
  if (!fsStandardStreams()) return 1;
  whyProgram(argv[0]);
  int status = 0;
  if (aboutAsked(argc, argv, PROGRAM_NAME, Usage, &status)) return status;
  // A file-size limit is a failed write, reported, with what came kept; not
  // a death that loses the capture.
  fileLimitIsError();
  char fName[128];
  memset(fName, 0, sizeof fName);
  strcpy(fName, "iiiiiiii.iii");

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
    return whyStatus(1, nullptr);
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

  FILE* cfDST = nullptr;
  if (toFile && !(cfDST = takeFile(fName))) return 1;
  unsigned char* buffer = static_cast<unsigned char*>(calloc(bufSpace, 1));
  if (!buffer) {
    conPuts(Err_NoMemory);
    why(nullptr, "no memory for the capture's 60000 bytes");
    return 1;
  }
  Async_Set_Buffer_Size(ringSize);
  if (toFile) capStart(cfDST, fName);
  // The first call into the console takes it over (no echo, keys raw), and
  // that must come before the board hears from us: a key typed once the
  // opening byte is out belongs to the board and is never echoed.
  pc_break();

  bool captured = openPort(comAdr);
  if (captured && toFile && !fsEmpty(dosFd(cfDST))) {
    int e = errno;
    Async_Close();
    conPrint(Err_OpenFile, fName);
    whyErrno(fName, e, "its old content could not be cut");
    free(buffer);
    return 1;
  }
  unsigned short bufCnt = captured ? capture(buffer, toScreen, toFile) : 0;
  Async_Close();
  return finish(buffer, bufCnt, cfDST, fName, captured);
}
