// console.cpp — the keyboard, the break and the screen's width of the Linux
// backend, and the console's part of the one wait (wait.cpp).
//
// The terminal is borrowed: on first use, when standard input is a terminal,
// its settings are saved and its input made raw (no echo, no line editing,
// Enter as 13, Ctrl-S / Ctrl-Q / Ctrl-Z / Ctrl-\ as ordinary keys; Ctrl-C
// stays the break); output is left as the terminal has it. Its give-back is
// put on the list of the one exit (exit.cpp) before it is changed, so the
// saved settings come back at every exit; the signals that would end the
// program without one only record a break there, and the program ends in
// order. A stop (SIGTSTP) gives the terminal back, then stops the program;
// once it is continued the input is made raw again, and a continuing after
// any other stop takes it again too. The console's calls carry both out on
// the program's own thread, and a capture loop makes one on every pass.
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
#include <cstring>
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

bool ready = false;
bool isTerminal = false;  // standard input is a terminal: keys are decoded
bool inputEnded = false;
bool inputMaybe = true;   // standard input may hold bytes not taken yet
bool rawOn = false;
termios saved;
int screenCols = 0;
int outputFds = 0;        // of the last wait: the outputs that waited for the console
KeyDecoder keys;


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

void borrowTerminal() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
  isTerminal = true;
  takeRaw();
}

void consoleInit() {
  if (ready) return;
  ready = true;
  linux_give_back_at_exit(restoreTerminal);
  borrowTerminal();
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
  signalsCame.continued = 1;
}

// Carries out a stop or a continuing that a signal has recorded. The
// terminal is taken raw again only in the foreground: a program continued
// in the background leaves the terminal to the shell until it is brought
// back (fg continues it once more).
void settle() {
  if (signalsCame.stopAsked) {
    signalsCame.stopAsked = 0;
    stopHere();
  }
  if (signalsCame.continued) {
    signalsCame.continued = 0;
    if (isTerminal && tcgetpgrp(STDIN_FILENO) == getpgrp()) takeRaw();
  }
}

// pc_break's and key_hit's rare work: their common case is a test or two
// between any two received bytes. Cleared first, so a signal that comes
// meanwhile sets it again.
void settleSlow() {
  signalsCame.unsettled = 0;
  if (!ready) consoleInit();
  if (signalsCame.stopAsked || signalsCame.continued) settle();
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

}  // namespace

// key_hit beyond its common case: a console to take over, a signal to
// carry out, input to read, a sequence that may have expired.
static int keyHitSlow() {
  if (signalsCame.unsettled) settleSlow();
  if (keyReady(&keys)) return 1;
  if (inputMaybe) takeInput();
  // Between keys (the state 0) nothing can expire: no call for it.
  if (keys.state != 0 && keyDeadline(&keys) >= 0) keyExpire(&keys, fsNowMs());
  return keyReady(&keys) ? 1 : 0;
}

int key_hit() {
  // Asked between any two received bytes: the common case costs a few tests.
  if (!signalsCame.unsettled && !inputMaybe && keys.state == 0) return ringEmpty(keys.ready) ? 0 : 1;
  return keyHitSlow();
}

int key_read() {
  consoleInit();
  while (!key_hit()) {
    if (signalsCame.breakAsked || (inputEnded && keyDeadline(&keys) < 0)) return -1;
    LineWait none[4];
    system_wait(none, -1);
    inputMaybe = true;
  }
  return keyTake(&keys);
}

int linux_console_fds(pollfd* fds, int max, int* timeout) {
  consoleInit();
  int n = 0;
  if (!inputEnded && n < max) fds[n++] = {STDIN_FILENO, POLLIN, 0};
  int waiting[2];
  outputFds = conWaitFds(waiting);
  for (int i = 0; i < outputFds && n < max; i++) fds[n++] = {waiting[i], POLLOUT, 0};
  long long deadline = keyDeadline(&keys);
  if (deadline >= 0) {
    // A sequence that stopped short is given up on time, so a lone Esc
    // comes through even if nothing else happens.
    long long left = deadline - fsNowMs();
    int expire = left > 0 ? static_cast<int>(left) : 0;
    if (*timeout < 0 || expire < *timeout) *timeout = expire;
  }
  return n;
}

void linux_console_after_wait(const pollfd* fds, int n) {
  int at = 0;
  if (!inputEnded && at < n && fds[at++].revents) inputMaybe = true;
  for (; at < n; at++)
    if (fds[at].revents) {
      conPush();
      break;
    }
}

int pc_break() {
  if (signalsCame.unsettled) settleSlow();
  return signalsCame.breakAsked ? 1 : 0;
}

unsigned short bios_screen_cols() {
  consoleInit();
  if (signalsCame.widthChanged) {
    // Cleared first: a resize during the ioctl has it read once more.
    signalsCame.widthChanged = 0;
    winsize ws;
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) screenCols = ws.ws_col;
    else screenCols = 0;
  }
  return static_cast<unsigned short>(screenCols);
}
