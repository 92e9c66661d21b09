#include "ptyrun.h"

#include "run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A steady clock, so that setting the system's time cannot move a deadline.
long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int openMaster(std::string* slave) {
  // O_NOCTTY keeps the pty from becoming the test's own controlling terminal. The caller owns the
  // descriptor returned.
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) throw std::runtime_error("no pty");
  char name[128];
  if (ptsname_r(m, name, sizeof name) != 0) throw std::runtime_error("no pty name");
  *slave = name;
  return m;
}

// The descriptor must be non-blocking, or the read after the last byte would hang. At the end it
// becomes -1, which makes later calls and polls pass over it.
void drain(int& fd, std::string& sink) {
  if (fd < 0) return;
  char buf[65536];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      sink.append(buf, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    close(fd);  // end of file, or EIO: the slave side has no user any more
    fd = -1;
    return;
  }
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

void reap(Spawn& s, bool wait) {
  if (s.shell < 0 || s.status >= 0) return;
  int st;
  rusage ru{};
  pid_t r = wait4(s.shell, &st, wait ? 0 : WNOHANG, &ru);
  if (r != s.shell) return;
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // The shell's word for its program alone; the shell and the program
  // together when it had none to give (it was killed).
  double own;
  if (s.reportFd >= 0 && read(s.reportFd, &own, sizeof own) == sizeof own) s.cpu = own;
  else s.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

}  // namespace

Spawn::~Spawn() {
  if (shell > 0 && status < 0) {
    if (pid > 0) kill(pid, SIGKILL);
    reap(*this, true);
  }
  for (int fd : {master, slaveFd, outFd, errFd, inFd, reportFd})
    if (fd >= 0) close(fd);
}

static void start(Spawn& s, const std::string& program, const std::function<int()>* body, const std::string& dir,
                  const SpawnOptions& o) {
  s.master = openMaster(&s.slave);
  winsize ws = {};
  ws.ws_col = o.cols;
  ws.ws_row = 25;
  ioctl(s.master, TIOCSWINSZ, &ws);
  int out[2] = {-1, -1}, err[2], in[2] = {-1, -1};
  if (!o.consoleOut && o.outputSocket && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out))
    throw std::runtime_error("socketpair");
  if (!o.consoleOut && !o.outputSocket && pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
  if (pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  if (!o.consoleIn && pipe2(in, O_CLOEXEC)) throw std::runtime_error("pipe");
  std::vector<std::string> argvs{o.uid >= 0 ? reachableProgram(program) : program};
  argvs.insert(argvs.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argvs) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2], go[2];
  if (pipe2(report, O_CLOEXEC) || pipe2(go, O_CLOEXEC)) throw std::runtime_error("pipe");
  // Made before the fork: the child only sets it.
  const std::string config = testConfigHome();
  s.shell = fork();
  if (s.shell < 0) throw std::runtime_error("fork");
  if (s.shell == 0) {
    // The shell: leads a session whose controlling terminal is the console.
    setsid();
    int tty = open(s.slave.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(125);
    termios t;
    tcgetattr(tty, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(tty, TCSANOW, &t);
    dup2(o.consoleIn ? tty : in[0], 0);
    dup2(o.consoleOut ? tty : out[1], 1);
    dup2(o.consoleErr ? tty : err[1], 2);
    // The parent's ends (a function runs without the exec that would close them).
    for (int fd : {s.master, out[0], err[0], in[1], report[0], go[1]})
      if (fd > 2) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (o.fileSizeLimit >= 0) {
      rlimit rl{static_cast<rlim_t>(o.fileSizeLimit), static_cast<rlim_t>(o.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTOU}) signal(sig, SIG_DFL);
    // What the terminal shows depends on the locale, and the reason lines'
    // language on it and LANGUAGE: the test says which, never the
    // environment it happens to run in (LANG stays where the test keeps
    // its own locale).
    std::vector<std::string> inherited;
    for (char** e = environ; *e; e++)
      if (strncmp(*e, "LC_", 3) == 0 || strncmp(*e, "LANGUAGE=", 9) == 0) inherited.emplace_back(*e, strcspn(*e, "="));
    for (const std::string& name : inherited) unsetenv(name.c_str());
    if (!o.locale.empty()) setenv("LC_ALL", o.locale.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    for (const std::string& e : o.env) {
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    pid_t job = fork();
    if (job < 0) _exit(125);
    if (job > 0) {
      // Tells the test which process the program is, waits for its end
      // (not for a stop), and ends as it did.
      if (write(report[1], &job, sizeof job) != sizeof job) _exit(125);
      close(go[0]);
      if (tty > 2) close(tty);
      // Nothing of the test's stays open here: a serial line's master kept
      // by the shell would never let the line hang up.
      for (int fd = 3; fd < 1024; fd++)
        if (fd != report[1]) close(fd);
      int st;
      rusage ru{};
      while (wait4(job, &st, 0, &ru) < 0)
        if (errno != EINTR) _exit(125);
      // The program's own CPU, without the shell's.
      double cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
      if (write(report[1], &cpu, sizeof cpu) != sizeof cpu) _exit(125);
      if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
      signal(WTERMSIG(st), SIG_DFL);
      raise(WTERMSIG(st));
      _exit(128 + WTERMSIG(st));
    }
    // The job: a process group of its own, in the terminal's foreground.
    close(report[1]);
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(tty, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    if (tty > 2) close(tty);
    // Once the test has seen the console as the program will find it.
    char g;
    if (read(go[0], &g, 1) != 1) _exit(125);
    close(go[0]);
    if (body) {
      exit((*body)());
    }
    if (o.outputClosed) close(1);
    if (o.uid >= 0) {
      gid_t groups[] = {static_cast<gid_t>(o.uid)};
      if (setgroups(1, groups) != 0 || setresgid(o.uid, o.uid, o.uid) != 0 || setresuid(o.uid, o.uid, o.uid) != 0)
        _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(report[1]);
  close(go[0]);
  ssize_t got;
  do got = read(report[0], &s.pid, sizeof s.pid);
  while (got < 0 && errno == EINTR);
  s.reportFd = report[0];
  if (got != sizeof s.pid) throw std::runtime_error("no program started");
  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  if (in[0] >= 0) close(in[0]);
  // Held open here too, so the console's settings can still be read once
  // the program has gone.
  s.slaveFd = open(s.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  tcgetattr(s.slaveFd, &s.before);
  if (write(go[1], "g", 1) != 1) throw std::runtime_error("program not let go");
  close(go[1]);
  s.outFd = out[0];
  s.errFd = err[0];
  s.inFd = in[1];
  for (int fd : {s.master, s.outFd, s.errFd})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (s.inFd >= 0) {
    signal(SIGPIPE, SIG_IGN);
    size_t sent = 0;
    while (sent < o.input.size()) {
      ssize_t put = write(s.inFd, o.input.data() + sent, o.input.size() - sent);
      if (put <= 0) break;
      sent += static_cast<size_t>(put);
    }
    if (o.closeInput) close(s.inFd), s.inFd = -1;
  }
}

void spawn(Spawn& s, const std::string& program, const std::string& dir, const SpawnOptions& o) {
  start(s, program, nullptr, dir, o);
}

void spawnFunction(Spawn& s, const std::function<int()>& body, const SpawnOptions& o) { start(s, "", &body, ".", o); }

// extraFd only wakes the poll early; its bytes are left for the caller to read. With no descriptor
// left it sleeps instead, so that the callers' loops do not spin.
static void pumpOnce(Spawn& s, int extraFd, int ms) {
  pollfd p[4];
  int n = 0;
  for (int fd : {s.master, s.outFd, s.errFd})
    if (fd >= 0) p[n++] = {fd, POLLIN, 0};
  if (extraFd >= 0) p[n++] = {extraFd, POLLIN, 0};
  if (n) ::poll(p, static_cast<nfds_t>(n), ms);
  else usleep(static_cast<useconds_t>(ms) * 1000);
  drain(s.master, s.screen);
  drain(s.outFd, s.out);
  drain(s.errFd, s.err);
  reap(s, false);
}

void pump(Spawn& s, int ms) {
  long long end = nowMs() + ms;
  for (long long left; (left = end - nowMs()) > 0;) {
    // Waits are cut into slices of 20 ms at most, because the end of the program need not wake the
    // poll and is noticed only between slices.
    pumpOnce(s, -1, static_cast<int>(left < 20 ? left : 20));
    if (s.status >= 0) break;
  }
}

// The condition is tested before the time, so one that already holds succeeds even with ms at 0.
// The program's end does not stop the wait.
bool pumpUntil(Spawn& s, const std::function<bool()>& done, int ms) {
  long long end = nowMs() + ms;
  while (!done()) {
    long long left = end - nowMs();
    if (left <= 0) return false;
    pumpOnce(s, -1, static_cast<int>(left < 20 ? left : 20));
  }
  return true;
}

bool waitScreen(Spawn& s, const std::string& text, int ms) {
  // Searches everything since the start, so text shown earlier matches at once.
  return pumpUntil(s, [&] { return s.screen.find(text) != std::string::npos; }, ms);
}

// When the terminal is full it collects output between tries: a program blocked in writing could
// not get round to reading its keys.
void typeKeys(Spawn& s, const std::string& bytes) {
  int fd = s.inFd >= 0 ? s.inFd : s.master;
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (put > 0) sent += static_cast<size_t>(put);
    else if (put < 0 && errno != EAGAIN && errno != EINTR) break;
    else pumpOnce(s, -1, 5);
  }
}

int finish(Spawn& s, int ms) {
  long long end = nowMs() + ms;
  while (s.status < 0 && nowMs() < end) pumpOnce(s, -1, 20);
  if (s.status < 0) {
    kill(s.pid, SIGCONT);  // a stopped one too
    kill(s.pid, SIGKILL);
    reap(s, true);
    // Differs from -1, still running, and from any real status. The pumping below leaves it alone,
    // as the shell has already been waited for.
    s.status = -2;  // had to be killed
  }
  // What was still on its way.
  for (int i = 0; i < 5; i++) pumpOnce(s, -1, 10);
  return s.status;
}

termios consoleSettings(const Spawn& s) {
  termios t = {};
  // Settings ioctls on the master act on its slave.
  if (s.slaveFd >= 0) tcgetattr(s.slaveFd, &t);
  return t;
}

Line::Line(const std::string& linkPath) : link(linkPath) { plugIn(); }

// The slave is made raw before the link exists, so whoever opens the path finds it raw. An old
// link is removed first because symlink fails on a path already there.
void Line::plugIn() {
  std::string slaveName;
  master = openMaster(&slaveName);
  slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  unlink(link.c_str());
  if (symlink(slaveName.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
}

Line::~Line() {
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
  unlink(link.c_str());
}

// What was read before a hang-up is still added to `got`, even when the result is false.
bool Line::poll(int ms) {
  if (master < 0) return false;
  pollfd p = {master, POLLIN, 0};
  ::poll(&p, 1, ms);
  char buf[65536];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // EIO: nobody holds the line's other end
  }
}

bool Line::waitFor(size_t n, int ms) {
  long long end = nowMs() + ms;
  while (got.size() < n) {
    long long left = end - nowMs();
    // Counts again before giving up, since the last poll may have brought the missing bytes and
    // the hang-up together.
    if (left <= 0 || !poll(static_cast<int>(left < 20 ? left : 20))) return got.size() >= n;
  }
  return true;
}

// While this descriptor is open the master cannot see the program close its end, so a hang-up
// shows only after this.
void Line::release() {
  if (slave >= 0) close(slave);
  slave = -1;
}

void Line::stopTaking() {
  // The stop belongs to the terminal and not to this descriptor, so it holds for the program's
  // writes too. After release there is no slave to act on and nothing happens.
  if (slave >= 0) tcflow(slave, TCOOFF);
}

void Line::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t put = write(master, bytes.data() + sent, bytes.size() - sent);
    if (put > 0) sent += static_cast<size_t>(put);
    else if (put < 0 && errno != EAGAIN && errno != EINTR) break;
    else poll(5);
  }
}

void Line::hangUp() {
  release();
  if (master >= 0) close(master);
  master = -1;
  // A program that waits for the path to come back must not find another
  // test's pty under the number this one had.
  unlink(link.c_str());
}

void pumpBoth(Spawn& s, Line& l, int ms) {
  long long end = nowMs() + ms;
  for (long long left; (left = end - nowMs()) > 0;) {
    // The line's master is in the poll so that its bytes end the wait early; the call after it
    // then reads them without waiting.
    pumpOnce(s, l.master, static_cast<int>(left < 20 ? left : 20));
    l.poll(0);
  }
}

bool pumpBothUntil(Spawn& s, Line& l, const std::function<bool()>& done, int ms) {
  long long end = nowMs() + ms;
  while (!done()) {
    long long left = end - nowMs();
    if (left <= 0) return false;
    pumpOnce(s, l.master, static_cast<int>(left < 20 ? left : 20));
    l.poll(0);
  }
  return true;
}

double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  // The name stands in parentheses and may itself hold spaces or a closing one, so the last one in
  // the text is taken.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the name: state is field 3; utime and stime are 14 and 15.
  std::vector<std::string> fields;
  size_t pos = close + 2;
  while (pos < text.size()) {
    size_t sp = text.find(' ', pos);
    if (sp == std::string::npos) sp = text.size();
    fields.push_back(text.substr(pos, sp - pos));
    pos = sp + 1;
  }
  if (fields.size() < 13) return -1;
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  // fields[0] is field 3, so fields 14 and 15 are at 11 and 12, and at least 13 entries are
  // needed.
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

char processState(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

std::string pattern(size_t n, unsigned seed) {
  std::string s;
  unsigned x = seed;
  for (size_t i = 0; i < n; i++) {
    // Unsigned arithmetic wraps, which the generator relies on. The byte comes from bits 16 to 23
    // because the low bits repeat after very few steps. Seed 1 gives x = 0x41C67EA6, so the first
    // byte is 0xC6.
    x = x * 1103515245u + 12345u;
    s += static_cast<char>(x >> 16);
  }
  return s;
}
