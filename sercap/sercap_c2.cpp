// sercap — talks to the board over serial port COM<COM> (1200 bit/s, 8 data
// bits, no parity, one stop bit): sends it the keys typed, keeps up to 60000
// bytes it sends back, shows them as hexadecimal if asked (-d) and writes
// them unchanged to the file named on the command line, if one is.
//
// Esc ends the capture, and so does a full buffer; so does a break (Ctrl-C,
// Ctrl-\, SIGTERM, SIGHUP), in the same order: the port is closed first, then
// the file written. Enter starts a new screen row.
//
// Built once per port: COM is 1 or 2 and nothing else differs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include "async.h"
#include "beep.h"
#include "console.h"
#include "messages.h"
#include "pc.h"
#include "prs_coml.h"
#include "streams.h"

#ifndef COM
#error "COM, the number of the serial port, must be given when building"
#endif

const unsigned short bufSpace = 60000;
const int ringSize = 2048;
const unsigned short errTone = 2000;
const unsigned short rowLngth = 27;
const unsigned short screenCols = 80;

const unsigned char keyEsc = 27;
const unsigned char keyEnter = 13;

void Usage() {
  conPrint("Прием и отображение информации из имеющегося\n");
  conPrint("  последовательного порта COMx.\n");
  conPrint("Формат командной строки - \n");
  conPrint("  sercap.exe -d fileName\n");
  conPrint("   где\n");
  conPrint("     -d       - указание выводить на экран принимаемые байты\n");
  conPrint("     fileName - название выходного текстового файла\n");
  conPrint("\n");
}

// Whether the screen is a terminal wider than the PC's 80 columns. There the
// 27th entry of a row would not wrap by itself, so the wrap of the 80-column
// screen is made by hand; anywhere else the bytes go out as they are.
static bool wideScreen() {
  winsize ws;
  return isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > screenCols;
}

// Shows one received byte; symCnt counts the entries of the current row.
static void showByte(unsigned char byte, unsigned short* symCnt) {
  if (*symCnt == rowLngth - 1 && wideScreen()) {
    // The digits end in the 80th column: the line breaks there, and the blank
    // lands at the start of the next row, where "\r" brings the cursor back.
    conPrint("%2.2x", byte);
    conPrint("\n");
    conPrint(" ");
  } else {
    conPrint("%2.2x ", byte);
  }
  if (++*symCnt == rowLngth) {
    conPrint("\r");
    *symCnt = 0;
  }
}

int main(int argc, char* argv[]) {
  char fName[128];
  memset(fName, 0, sizeof fName);
  strcpy(fName, "iiiiiiii.iii");
  unsigned char recivSlot = 0;
  unsigned char* recivByt = &recivSlot;

  char flgOutpt = ParseCommandLine(argc, argv, fName);
  if (!flgOutpt) {
    Usage();
    return 0;
  }
  bool toFile = flgOutpt == 'F' || flgOutpt == 'A';
  bool toScreen = flgOutpt == 'D' || flgOutpt == 'A';

  unsigned short EquipList = static_cast<unsigned short>((bios_equipment() >> 9) & 7);
  if (EquipList == 0) {
    conPrint("На вашей машине нету портов COM!\n");
    return 1;
  }
  unsigned short comAdr = bios_serial_base(COM - 1);
  conPrint("\n\nАдрес вашего используемого порта COM%d - %X\n", COM, comAdr);

  FILE* cfDST = nullptr;
  if (toFile) {
    cfDST = dosOpen(fName, "wb");
    if (!cfDST) {
      conPrint(Err_OpenFile, fName);
      return 0;
    }
  }
  unsigned char* buffer = static_cast<unsigned char*>(calloc(bufSpace, 1));
  if (!buffer) {
    conPrint(Err_NoMemory);
    return 0;
  }
  Async_Set_Buffer_Size(ringSize);

  unsigned short bufCnt = 0;
  if (!Async_Open(COM - 1, 1200, 8, 1, 0, 0)) {
    Beep(errTone);
    conPrint("\nНе могу открыть последовательный порт - %X\n", comAdr);
  } else {
    // A byte that came while the port was being opened is not the board's
    // answer to anything: drop it. The first send raises DTR and RTS.
    Async_Receive(recivByt);
    Async_Send(0x00);
    unsigned short symCnt = 0;
    char Key;
    do {
      if (pc_break()) break;
      bool busy = false;
      if (key_hit()) {
        busy = true;
        Key = static_cast<char>(key_read());
        if (Key == keyEsc) break;
        if (Key == keyEnter) {
          conPrint("\n");
          symCnt = 0;
        } else if (!Async_Send(static_cast<unsigned char>(Key))) {
          Beep(errTone);
        }
      }
      if (Async_Receive(recivByt)) {
        busy = true;
        buffer[bufCnt++] = *recivByt;
        if (toScreen) showByte(*recivByt, &symCnt);
      }
      if (!busy) {
        // Nothing to do until a key or a byte comes: show what is shown so
        // far and give up the CPU.
        conFlush();
        pc_idle(-1);
      }
    } while (bufCnt < bufSpace);
  }
  Async_Close();

  if (toFile) {
    size_t put = fwrite(buffer, 1, bufCnt, cfDST);
    int shut = fclose(cfDST);
    if (put != bufCnt || shut != 0) conPrint(Err_WriteFile, fName);
  }
  free(buffer);
  return 0;
}
