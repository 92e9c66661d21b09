// console.cpp — the keyboard, the break, the screen's width and the idle
// wait of the Linux backend.
//
// The terminal is borrowed: on first use, when standard input is a terminal,
// its settings are saved and its input made raw (no echo, no line editing,
// Enter as 13, Ctrl-S / Ctrl-Q / Ctrl-Z / Ctrl-\ as ordinary keys; Ctrl-C
// stays the break); output is left as the terminal has it. The saved
// settings come back at every exit, and the signals that would end the
// program without one (SIGINT, SIGQUIT, SIGTERM, SIGHUP, and SIGPIPE when
// whatever read the screen output has gone) only record a break and wake
// pc_idle through a pipe: the program ends in order and the exit restores
// the terminal. A stop (SIGTSTP) gives the terminal back, then stops the
// program; once it is continued the input is made raw again, and a
// continuing after any other stop takes it again too. The console's calls
// carry both out on the program's own thread, and a capture loop makes one
// on every pass. A signal that was ignored when the program started stays
// ignored.
//
// Keys are looked for in pc_idle's wait, beside everything else it waits
// for. key_hit reads the terminal only when that wait saw input (or its own
// last read filled its buffer, so more may wait): a loop that tests for a
// key on every pass makes no system call for it.
//
// When standard input is not a terminal its bytes are the keys, as they
// stand; once it ends, no key comes any more.
//
// key_read, unlike the DOS call, also gives up (-1) once a break is asked
// for: Ctrl-C must not leave a program stuck waiting for a key.
//
// Output that waits for the console (common's conNoWait) is waited for in
// pc_idle too, and written as the console takes it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console.h"
#include "console_keys.h"
#include "charset.h"
#include "fsys.h"
#include "backend.h"
#include "linux.h"
#include "pc.h"

namespace {

const int maxSerialFds = 8;

bool ready = false;
bool caught = false;      // the signal handlers are in place
bool isTerminal = false;  // standard input is a terminal: keys are decoded
bool inputEnded = false;
bool inputMaybe = true;   // standard input may hold bytes not taken yet
bool rawOn = false;
termios saved;
int wakePipe[2] = {-1, -1};
int screenCols = 0;
volatile sig_atomic_t breakAsked = 0;
volatile sig_atomic_t stopAsked = 0;     // SIGTSTP came
volatile sig_atomic_t continued = 0;     // SIGCONT came
volatile sig_atomic_t widthChanged = 1;  // the screen's width is to be read (again)
// Set until the console is taken over, and again by a stop or a continuing:
// pc_break and key_hit ask this alone in their common case.
volatile sig_atomic_t unsettled = 1;
KeyDecoder keys;

void wake() {
  char b = 1;
  if (wakePipe[1] >= 0 && write(wakePipe[1], &b, 1) < 0) {
    // Full: pc_idle is woken already.
  }
}

// What each caught signal records; all but a resize also wake pc_idle. A
// stop and a continuing are carried out by the next call that settles.
struct Catch {
  int sig;
  volatile sig_atomic_t* flag;
  bool wakes, settles;
};
const Catch catches[] = {{SIGINT, &breakAsked, true, false},  {SIGQUIT, &breakAsked, true, false},
                         {SIGTERM, &breakAsked, true, false}, {SIGHUP, &breakAsked, true, false},
                         {SIGPIPE, &breakAsked, true, false}, {SIGTSTP, &stopAsked, true, true},
                         {SIGCONT, &continued, true, true},   {SIGWINCH, &widthChanged, false, false}};

void onSignal(int sig) {
  int e = errno;
  for (const Catch& c : catches)
    if (c.sig == sig) {
      *c.flag = 1;
      if (c.settles) unsettled = 1;
      if (c.wakes) wake();
    }
  errno = e;
}

// Empties the wake pipe once a wait has seen it, so it wakes no later wait.
void drainWake(const pollfd& p) {
  if (!(p.revents & POLLIN)) return;
  char b[64];
  while (read(wakePipe[0], b, sizeof b) > 0) {
  }
}

void restoreTerminal() {
  if (!rawOn) return;
  // What the program printed goes out under the settings it was printed with.
  fflush(stdout);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  rawOn = false;
}

// The saved settings made raw, again after a stop.
void takeRaw() {
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
  // Ctrl-C stays a signal, the break; Ctrl-Z and Ctrl-\ are keys for the
  // board, as on the PC, where they were ordinary keys.
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawOn = true;
}

void makeRaw() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
  isTerminal = true;
  takeRaw();
}

void consoleInit() {
  if (ready) return;
  ready = true;
  linux_catch_breaks();
  makeRaw();
  // The board reads CP866, one code per key, as from a Russian PC keyboard.
  char charset[64];
  if (isTerminal && termCharset(charset, sizeof charset)) keyText(&keys, charset);
}

// Stops the program as SIGTSTP's own action would, the terminal given back
// first; returns once it is continued.
void stopHere() {
  restoreTerminal();
  struct sigaction dfl = {}, ours;
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  continued = 1;
}

// Carries out a stop or a continuing that a signal has recorded. The
// terminal is taken raw again only in the foreground: a program continued
// in the background leaves the terminal to the shell until it is brought
// back (fg continues it once more).
void settle() {
  if (stopAsked) {
    stopAsked = 0;
    stopHere();
  }
  if (continued) {
    continued = 0;
    if (isTerminal && tcgetpgrp(STDIN_FILENO) == getpgrp()) takeRaw();
  }
}

// pc_break's and key_hit's rare work, out of line: their common case is a
// test or two between any two received bytes. Cleared first, so a signal
// that comes meanwhile sets it again.
[[gnu::noinline]] void settleSlow() {
  unsettled = 0;
  if (!ready) consoleInit();
  if (stopAsked || continued) settle();
}

// Takes what standard input holds now, if anything, into the decoder;
// never waits.
void takeInput() {
  if (inputEnded) return;
  inputMaybe = false;
  pollfd p = {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !p.revents) return;
  unsigned char buf[128];
  size_t want = static_cast<size_t>(keyRoom(&keys) / 2);
  if (want > sizeof buf) want = sizeof buf;
  // No room for more codes: look again once some are taken.
  inputMaybe = true;
  if (want == 0) return;
  ssize_t got = read(STDIN_FILENO, buf, want);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    // End of file, or a terminal that has hung up.
    inputEnded = true;
    keyFinish(&keys);
    return;
  }
  // A read that filled what it asked for may have left more behind.
  inputMaybe = static_cast<size_t>(got) == want;
  long long now = fsNowMs();
  for (ssize_t i = 0; i < got; i++) {
    if (isTerminal) keyFeed(&keys, buf[i], now);
    else keyPut(&keys, buf[i]);
  }
}

// The one way out: whatever the backend changed, given back.
void giveBack() {
  linux_lines_give_back();
  restoreTerminal();
}

}  // namespace

void linux_catch_breaks() {
  if (caught) return;
  caught = true;
  atexit(giveBack);
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = onSignal;
  for (const Catch& c : catches) {
    struct sigaction old;
    if (sigaction(c.sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(c.sig, &sa, nullptr);
  }
}

// key_hit beyond its common case: a console to take over, a signal to
// carry out, input to read, a sequence that may have expired. Kept out of
// line, so that the common case costs no more than its tests.
[[gnu::noinline]] static int keyHitSlow() {
  if (unsettled) settleSlow();
  if (keyReady(&keys)) return 1;
  if (inputMaybe) takeInput();
  // Between keys (the state 0) nothing can expire: no call for it.
  if (keys.state != 0 && keyDeadline(&keys) >= 0) keyExpire(&keys, fsNowMs());
  return keyReady(&keys) ? 1 : 0;
}

int key_hit() {
  // Asked between any two received bytes: the common case costs a few tests.
  if (!unsettled && !inputMaybe && keys.state == 0) return ringEmpty(keys.ready) ? 0 : 1;
  return keyHitSlow();
}

int key_read() {
  consoleInit();
  while (!key_hit()) {
    if (breakAsked || (inputEnded && keyDeadline(&keys) < 0)) return -1;
    pollfd p[2] = {{wakePipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    long long deadline = keyDeadline(&keys);
    int timeout = -1;
    if (deadline >= 0) {
      long long left = deadline - fsNowMs();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    if (poll(p, inputEnded ? 1 : 2, timeout) > 0) drainWake(p[0]);
    inputMaybe = true;
  }
  return keyTake(&keys);
}

void system_wait(LineWait wait[4], int ms) {
  consoleInit();
  pollfd fds[4 + maxSerialFds];
  int n = 0;
  int pipeAt = -1, inputAt = -1, outputAt = -1, outputs = 0;
  if (wakePipe[0] >= 0) pipeAt = n, fds[n++] = {wakePipe[0], POLLIN, 0};
  if (!inputEnded) inputAt = n, fds[n++] = {STDIN_FILENO, POLLIN, 0};
  int waiting[2];
  outputs = conWaitFds(waiting);
  if (outputs) outputAt = n;
  for (int i = 0; i < outputs; i++) fds[n++] = {waiting[i], POLLOUT, 0};
  int first = n;
  int serial = linux_serial_fds(wait, fds + first, maxSerialFds);
  n += serial;
  int timeout = ms < 0 ? -1 : ms;
  long long deadline = keyDeadline(&keys);
  if (deadline >= 0) {
    // A sequence that stopped short is given up on time, so a lone Esc
    // comes through even if nothing else happens.
    long long left = deadline - fsNowMs();
    int expire = left > 0 ? static_cast<int>(left) : 0;
    if (timeout < 0 || expire < timeout) timeout = expire;
  }
  for (int i = 0; i < n; i++) fds[i].revents = 0;
  if (poll(fds, static_cast<nfds_t>(n), timeout) < 0)
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  if (pipeAt >= 0) drainWake(fds[pipeAt]);
  if (inputAt >= 0 && fds[inputAt].revents) inputMaybe = true;
  for (int i = 0; i < outputs; i++)
    if (fds[outputAt + i].revents) {
      conPush();
      break;
    }
  linux_serial_after_wait(wait, fds + first, serial);
}

int pc_break() {
  if (unsettled) settleSlow();
  return breakAsked ? 1 : 0;
}

unsigned short bios_screen_cols() {
  consoleInit();
  if (widthChanged) {
    // Cleared first: a resize during the ioctl has it read once more.
    widthChanged = 0;
    winsize ws;
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) screenCols = ws.ws_col;
    else screenCols = 0;
  }
  return static_cast<unsigned short>(screenCols);
}
