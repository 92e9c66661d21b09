// exit — the Linux backend's ways out: its parts' give-backs on the one list
// that the exit walks (common's exitlist.h), and the signals that would end
// or stop the program caught so that it ends by that exit.
//
// Each part puts its own give-back on the list before it changes anything of
// the system's (the console its terminal's settings, the serial part its
// lines'); no part gives back what another borrowed. A signal that would end
// the program without an exit (SIGINT, SIGQUIT, SIGTERM, SIGHUP, and SIGPIPE
// when whatever read the screen output has gone) only records a break and
// wakes the wait through a pipe: the program sees the break, ends in order,
// and the exit gives everything back. A stop, a continuing and a resize are
// recorded for the console to carry out. A signal that was ignored when the
// program started stays ignored.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "exitlist.h"
#include "linux.h"

SignalsCame signalsCame;

namespace {

bool caught = false;
int wakePipe[2] = {-1, -1};

void wake() {
  char b = 1;
  if (wakePipe[1] >= 0 && write(wakePipe[1], &b, 1) < 0) {
    // Full: the wait is woken already.
  }
}

// What each caught signal records; all but a resize also wake the wait. A
// stop and a continuing are news for the console, which carries them out.
struct Catch {
  int sig;
  volatile sig_atomic_t* flag;
  bool wakes, news;
};
const Catch catches[] = {
    {SIGINT, &signalsCame.breakAsked, true, false},  {SIGQUIT, &signalsCame.breakAsked, true, false},
    {SIGTERM, &signalsCame.breakAsked, true, false}, {SIGHUP, &signalsCame.breakAsked, true, false},
    {SIGPIPE, &signalsCame.breakAsked, true, false}, {SIGTSTP, &signalsCame.stopAsked, true, true},
    {SIGCONT, &signalsCame.continued, true, true},   {SIGWINCH, &signalsCame.widthChanged, false, false}};

void onSignal(int sig) {
  int e = errno;
  for (const Catch& c : catches)
    if (c.sig == sig) {
      *c.flag = 1;
      if (c.news) signalsCame.unsettled = 1;
      if (c.wakes) wake();
    }
  errno = e;
}

void catchSignals() {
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

}  // namespace

void linux_give_back_at_exit(void (*giveBack)()) {
  if (!caught) {
    caught = true;
    catchSignals();
  }
  giveBackAtExit(giveBack);
}

int linux_wake_fd() { return wakePipe[0]; }

void linux_wake_drain(const pollfd& p) {
  if (!(p.revents & POLLIN)) return;
  char b[64];
  while (read(wakePipe[0], b, sizeof b) > 0) {
  }
}
