// console.cpp — the keyboard, the break and the idle wait of the Linux backend.
//
// The terminal is borrowed: on first use, when standard input is a terminal,
// its settings are saved and its input made raw (no echo, no line editing,
// Enter as 13, Ctrl-S / Ctrl-Q / Ctrl-Z as ordinary keys); output is left as
// the terminal has it. The saved settings come back at every exit, and the
// signals that would end the program without one (SIGINT, SIGQUIT, SIGTERM,
// SIGHUP, and SIGPIPE when whatever read the screen output has gone) only
// record a break and wake pc_idle through a pipe: the program ends in order
// and the exit restores the terminal. A signal that was ignored when the
// program started stays ignored.
//
// When standard input is not a terminal its bytes are the keys, as they
// stand; once it ends, no key comes any more.
//
// key_read, unlike the DOS call, also gives up (-1) once a break is asked
// for: Ctrl-C must not leave a program stuck waiting for a key.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "console_keys.h"
#include "host.h"
#include "pc.h"

namespace {

const int maxSerialFds = 8;
const int breakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};

bool ready = false;
bool isTerminal = false;  // standard input is a terminal: keys are decoded
bool inputEnded = false;
bool rawOn = false;
termios saved;
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t breakAsked = 0;
KeyDecoder keys;

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void onBreak(int) {
  int e = errno;
  breakAsked = 1;
  char b = 1;
  if (wakePipe[1] >= 0 && write(wakePipe[1], &b, 1) < 0) {
    // Full: pc_idle is woken already.
  }
  errno = e;
}

void restoreTerminal() {
  if (!rawOn) return;
  // What the program printed goes out under the settings it was printed with.
  fflush(stdout);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  rawOn = false;
}

void makeRaw() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
  isTerminal = true;
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
  // Ctrl-C and Ctrl-\ stay signals, the break; Ctrl-Z is a key for the board.
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  atexit(restoreTerminal);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawOn = true;
}

// Whether the user's locale says the terminal types UTF-8. The program's
// own locale is left as it was.
bool localeIsUtf8() {
  char was[256] = "C";
  if (const char* now = setlocale(LC_CTYPE, nullptr)) snprintf(was, sizeof was, "%s", now);
  bool utf8 = setlocale(LC_CTYPE, "") && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  setlocale(LC_CTYPE, was);
  return utf8;
}

void consoleInit() {
  if (ready) return;
  ready = true;
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  struct sigaction sa = {};
  sa.sa_handler = onBreak;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : breakSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  makeRaw();
  // The board reads CP866, one code per key, as from a Russian PC keyboard.
  if (isTerminal && localeIsUtf8()) keyTextUtf8(&keys);
}

// Takes what standard input holds now, if anything, into the decoder;
// never waits.
void takeInput() {
  if (inputEnded) return;
  pollfd p = {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !p.revents) return;
  unsigned char buf[128];
  size_t want = static_cast<size_t>(keyRoom(&keys) / 2);
  if (want > sizeof buf) want = sizeof buf;
  if (want == 0) return;
  ssize_t got = read(STDIN_FILENO, buf, want);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    // End of file, or a terminal that has hung up.
    inputEnded = true;
    keyFinish(&keys);
    return;
  }
  long long now = nowMs();
  for (ssize_t i = 0; i < got; i++) {
    if (isTerminal) keyFeed(&keys, buf[i], now);
    else keyPut(&keys, buf[i]);
  }
}

}  // namespace

int key_hit() {
  consoleInit();
  if (keyReady(&keys)) return 1;
  takeInput();
  if (keyDeadline(&keys) >= 0) keyExpire(&keys, nowMs());
  return keyReady(&keys) ? 1 : 0;
}

int key_read() {
  consoleInit();
  while (!key_hit()) {
    if (breakAsked || (inputEnded && keyDeadline(&keys) < 0)) return -1;
    pollfd p[2] = {{wakePipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    long long deadline = keyDeadline(&keys);
    int timeout = -1;
    if (deadline >= 0) {
      long long left = deadline - nowMs();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    poll(p, inputEnded ? 1 : 2, timeout);
  }
  return keyTake(&keys);
}

void pc_idle(int ms) {
  consoleInit();
  if (breakAsked || keyReady(&keys)) return;
  pollfd fds[2 + maxSerialFds];
  int n = 0;
  if (wakePipe[0] >= 0) fds[n++] = {wakePipe[0], POLLIN, 0};
  if (!inputEnded) fds[n++] = {STDIN_FILENO, POLLIN, 0};
  int first = n;
  int serial = host_serial_fds(fds + first, maxSerialFds);
  if (serial < 0) serial = 0;
  n += serial;
  int timeout = ms < 0 ? -1 : ms;
  long long deadline = keyDeadline(&keys);
  if (deadline >= 0) {
    // A sequence that stopped short is given up on time, so a lone Esc
    // comes through even if nothing else happens.
    long long left = deadline - nowMs();
    int wait = left > 0 ? static_cast<int>(left) : 0;
    if (timeout < 0 || wait < timeout) timeout = wait;
  }
  for (int i = 0; i < n; i++) fds[i].revents = 0;
  if (poll(fds, static_cast<nfds_t>(n), timeout) < 0)
    for (int i = 0; i < n; i++) fds[i].revents = 0;
  host_serial_after_wait(fds + first, serial);
}

int pc_break() {
  consoleInit();
  return breakAsked ? 1 : 0;
}
