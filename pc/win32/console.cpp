// console.cpp — the keyboard and the break of the Windows backend, and the
// console's part of the one wait (wait.cpp).
//
// The console is borrowed: on first use, when standard input is a console,
// its input mode and input code page are saved and it is set to give every
// key as it is typed, without echo, in code page 866; its give-back is put
// on the list of the one exit (exitlist.h) first, so both come back at the
// exit. Keys come from ReadConsoleInput, which reports the PC's own scan
// codes (keys.h). Ctrl-C and Ctrl-Break, and the console being closed, only
// record a break (SetConsoleCtrlHandler, on a thread of the system's) and
// wake pc_idle: the program ends in order, and the exit gives the console
// and the ports back.
//
// When standard input is not a console its bytes are the keys, as they
// stand; once it ends, no key comes any more. A pipe cannot be waited on
// with the console and the ports, so while one is standard input pc_idle
// looks at it again every pipePollMs.
//
// Asking the console what it holds is slow (a few hundred microseconds under
// Wine), and a program that polls the keyboard between received bytes asks
// every few microseconds: key_hit asks once a wait has ended (a key may have
// come) and otherwise at most every keyLookMs, which is no delay a typist sees.
//
// key_read, unlike the DOS call, also gives up (-1) once a break is asked
// for: Ctrl-C must not leave a program stuck waiting for a key.
//
// The text screen's width is the console's: the width of its buffer, where
// its lines wrap.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "exitlist.h"
#include "fsys.h"
#include "keyring.h"
#include "keys.h"
#include "pc.h"
#include "win32.h"

static_assert(winRightAlt == RIGHT_ALT_PRESSED && winLeftAlt == LEFT_ALT_PRESSED &&
              winRightCtrl == RIGHT_CTRL_PRESSED && winLeftCtrl == LEFT_CTRL_PRESSED && winShift == SHIFT_PRESSED);

namespace {

const UINT keyCodePage = 866;
const DWORD pipePollMs = 20;
const long long keyLookMs = 10;
// The system ends a program some seconds after its console was closed; this
// long the handler holds it, so that it can end in order meanwhile.
const DWORD closeGraceMs = 4000;
const int outputWaitMs = 50;

enum class Input { none, console, pipe, file };

bool ready = false;
Input input = Input::none;
HANDLE in = INVALID_HANDLE_VALUE;
bool inputEnded = false;
bool modeSaved = false;
DWORD savedMode = 0;
UINT savedCodePage = 0;
HANDLE wakeEvent = nullptr;  // set by the control handler
volatile LONG breakAsked = 0;

KeyRing keys;

bool lookNow = true;     // a wait has ended since the input was last looked at
long long lastLook = 0;  // fsNowMs then
bool outputWaits = false;  // at the last wait: output waited for a pipe

int keyCount() { return ringCount(keys); }
int keyRoom() { return ringRoom(keys); }
void put(unsigned char code) { ringPut(keys, code); }

bool breakSeen() { return InterlockedCompareExchange(&breakAsked, 0, 0) != 0; }

BOOL WINAPI onControl(DWORD type) {
  InterlockedExchange(&breakAsked, 1);
  if (wakeEvent) SetEvent(wakeEvent);
  // Returning from the handler of a closed console ends the program at once.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(closeGraceMs);
  return TRUE;
}

void restoreConsole() {
  if (!modeSaved) return;
  SetConsoleMode(in, savedMode);
  if (savedCodePage) SetConsoleCP(savedCodePage);
  modeSaved = false;
}

void consoleInit() {
  if (ready) return;
  ready = true;
  wakeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onControl, TRUE);
  in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || in == nullptr) {
    inputEnded = true;
  } else if (GetConsoleMode(in, &mode)) {
    input = Input::console;
    savedMode = mode;
    savedCodePage = GetConsoleCP();
    modeSaved = true;
    giveBackAtExit(restoreConsole);
    // No line editing, no echo, no mouse or window events; Ctrl-C stays the
    // system's, which calls onControl.
    SetConsoleMode(in, ENABLE_PROCESSED_INPUT);
    if (savedCodePage == keyCodePage || !SetConsoleCP(keyCodePage)) savedCodePage = 0;
  } else {
    input = GetFileType(in) == FILE_TYPE_PIPE ? Input::pipe : Input::file;
  }
}

// Takes the key events the console holds now into the queue; never waits.
// Every other event is taken too and dropped, so that a wait on the console
// does not return for it again.
void takeConsoleInput() {
  DWORD waiting = 0;
  while (keyRoom() >= 2 && GetNumberOfConsoleInputEvents(in, &waiting) && waiting > 0) {
    INPUT_RECORD records[32];
    DWORD want = waiting < 32 ? waiting : 32, got = 0;
    if (static_cast<int>(want) > keyRoom() / 2) want = static_cast<DWORD>(keyRoom() / 2);
    if (!ReadConsoleInputA(in, records, want, &got) || got == 0) return;
    for (DWORD i = 0; i < got; i++) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& e = records[i].Event.KeyEvent;
      WinKey k{e.bKeyDown != 0, e.wVirtualKeyCode, e.wVirtualScanCode, static_cast<unsigned char>(e.uChar.AsciiChar),
               e.dwControlKeyState};
      unsigned char c[2];
      int n = winKeyCodes(&k, c);
      // A held key repeats; what does not fit is dropped, as the PC's own
      // keyboard buffer drops it.
      for (int r = 0; r < (e.wRepeatCount ? e.wRepeatCount : 1) && keyRoom() >= n; r++)
        for (int j = 0; j < n; j++) put(c[j]);
    }
  }
}

// Takes what a pipe or a file holds now as keys, as they stand; never waits.
void takeStreamInput() {
  DWORD avail = 0;
  if (input == Input::pipe) {
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) {
      inputEnded = true;  // the writer has gone
      return;
    }
    if (avail == 0) return;
  }
  unsigned char buf[128];
  DWORD want = static_cast<DWORD>(keyRoom() < static_cast<int>(sizeof buf) ? keyRoom() : sizeof buf);
  if (input == Input::pipe && avail < want) want = avail;
  if (want == 0) return;
  DWORD got = 0;
  if (!ReadFile(in, buf, want, &got, nullptr) || got == 0) {
    inputEnded = true;
    return;
  }
  for (DWORD i = 0; i < got; i++) put(buf[i]);
}

void takeInput() {
  if (inputEnded) return;
  long long now = fsNowMs();
  if (!lookNow && now - lastLook < keyLookMs) return;
  lookNow = false;
  lastLook = now;
  if (input == Input::console) takeConsoleInput();
  else if (input == Input::pipe || input == Input::file) takeStreamInput();
}

}  // namespace

int key_hit() {
  consoleInit();
  if (keyCount() == 0) takeInput();
  return keyCount() > 0 ? 1 : 0;
}

int key_read() {
  consoleInit();
  while (!key_hit()) {
    if (breakSeen() || inputEnded) return -1;
    LineWait none[4];
    system_wait(none, -1);
  }
  return ringTake(keys);
}

int win32_console_waits(HANDLE* handles, int* ms) {
  consoleInit();
  int n = 0;
  if (wakeEvent) handles[n++] = wakeEvent;
  if (input == Input::console && !inputEnded) handles[n++] = in;
  // Output that waits for a pipe is written by threads that tell no one
  // when they can take more: looked at again twenty times a second.
  int outputs[2];
  outputWaits = conWaitFds(outputs) > 0;
  if (outputWaits && (*ms < 0 || *ms > outputWaitMs)) *ms = outputWaitMs;
  // A pipe cannot be waited on: looked at again every pipePollMs.
  if (input == Input::pipe && !inputEnded && (*ms < 0 || *ms > static_cast<int>(pipePollMs)))
    *ms = static_cast<int>(pipePollMs);
  return n;
}

void win32_console_after_wait(bool waited) {
  if (waited) lookNow = true;
  if (outputWaits) conPush();
}

unsigned short bios_screen_cols() {
  static int console = -1;  // standard output is a console: asked once
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (console < 0) console = out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode) ? 1 : 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!console || !GetConsoleScreenBufferInfo(out, &info) || info.dwSize.X <= 0) return 0;
  return static_cast<unsigned short>(info.dwSize.X);
}

int pc_break() {
  consoleInit();
  return breakSeen() ? 1 : 0;
}
