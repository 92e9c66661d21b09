// guestpty — runs a program in the guest as a user at a terminal runs it,
// and lets the host type at it and read its screen through files.
//
//   guestpty [-u UID] DIR PROGRAM [ARG...]
//
// Makes DIR/keys (a FIFO: what is written to it is typed at the program's
// console), then starts PROGRAM in DIR with a pseudo-terminal as its
// controlling terminal, standard input and output, and DIR/err as its
// standard error, as user UID if given. Returns once DIR/pid holds the
// program's pid; in the background it copies all the program shows to
// DIR/screen as it comes, and at the end writes DIR/status (the exit
// status, 128 + signal when killed) and DIR/tty (the console's settings
// before and after, as two lines, the same when the program gave them
// back). Busybox has no `script`; this is its part in the guest tests.
//
//   guestpty -m DEVICE
//
// Prints the modem lines the device drives, "DTR RTS" as 1 or 0 each (QEMU
// shows them only inside the guest). Root opens it even while it is taken.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string dir;

std::string at(const char* name) { return dir + "/" + name; }

void writeText(const char* name, const std::string& text) {
  std::string tmp = at(name) + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) perror("guestpty: write");
  close(fd);
  rename(tmp.c_str(), at(name).c_str());
}

std::string settings(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return "none";
  char text[64];
  snprintf(text, sizeof text, "%x:%x:%x:%x:", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag);
  std::string s = text;
  for (cc_t c : t.c_cc) {
    snprintf(text, sizeof text, "%x.", c);
    s += text;
  }
  return s;
}

void copyOut(int master, int screen) {
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0)
    if (write(screen, buf, static_cast<size_t>(n)) != n) perror("guestpty: screen");
}

}  // namespace

int modemLines(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int bits = 0;
  if (fd < 0 || ioctl(fd, TIOCMGET, &bits) != 0) return perror(path), 1;
  printf("%d %d\n", (bits & TIOCM_DTR) ? 1 : 0, (bits & TIOCM_RTS) ? 1 : 0);
  return 0;
}

int main(int argc, char* argv[]) {
  if (argc == 3 && strcmp(argv[1], "-m") == 0) return modemLines(argv[2]);
  int argi = 1;
  long uid = -1;
  if (argc > 2 && strcmp(argv[1], "-u") == 0) uid = strtol(argv[2], nullptr, 10), argi = 3;
  if (argc - argi < 2) {
    fprintf(stderr, "usage: guestpty [-u UID] DIR PROGRAM [ARG...]\n");
    return 2;
  }
  dir = argv[argi];
  mkdir(dir.c_str(), 0777);
  chmod(dir.c_str(), 0777);
  unlink(at("keys").c_str());
  if (mkfifo(at("keys").c_str(), 0666) != 0) return perror("guestpty: mkfifo"), 2;

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return perror("guestpty: pty"), 2;
  std::string slave = ptsname(master);
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &ws);

  // The host's command returns once the program runs; this carries on
  // apart, in a process of its own that nobody waits for.
  int up[2];
  if (pipe2(up, O_CLOEXEC) != 0) return perror("guestpty: pipe"), 2;
  pid_t keeper = fork();
  if (keeper < 0) return perror("guestpty: fork"), 2;
  if (keeper > 0) {
    close(up[1]);
    char c;
    ssize_t got = read(up[0], &c, 1);
    int st;
    waitpid(keeper, &st, 0);
    return got == 1 ? 0 : 2;
  }
  close(up[0]);
  pid_t stay = fork();
  if (stay != 0) _exit(stay < 0 ? 2 : 0);
  setsid();
  // The command's output files are the control loop's, and they are reused.
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; fd++) dup2(null, fd);
  if (null > 2) close(null);
  int slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // As a terminal starts (cooked, echo), but what the program writes
  // arrives unchanged.
  termios t;
  tcgetattr(slaveFd, &t);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slaveFd, TCSANOW, &t);
  std::string before = settings(slaveFd);

  pid_t child = fork();
  if (child < 0) _exit(2);
  if (child == 0) {
    setsid();
    if (uid >= 0 && chown(slave.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0) _exit(125);
    int tty = open(slave.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(125);
    int err = open(at("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(err >= 0 ? err : tty, 2);
    if (tty > 2) close(tty);
    if (err > 2) close(err);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) _exit(125);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTOU, SIGTTIN, SIGCHLD}) signal(sig, SIG_DFL);
    execv(argv[argi + 1], argv + argi + 1);
    _exit(127);
  }
  writeText("pid", std::to_string(child) + "\n");
  if (write(up[1], "r", 1) != 1) _exit(2);
  close(up[1]);
  // A FIFO opened for reading and writing never reads as ended.
  int keys = open(at("keys").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  int screen = open(at("screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  int status = -1;
  while (status < 0) {
    pollfd p[2] = {{master, POLLIN, 0}, {keys, POLLIN, 0}};
    poll(p, 2, 50);
    copyOut(master, screen);
    char buf[256];
    ssize_t n = read(keys, buf, sizeof buf);
    if (n > 0 && write(master, buf, static_cast<size_t>(n)) != n) perror("guestpty: keys");
    int st;
    if (waitpid(child, &st, WNOHANG) == child) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  copyOut(master, screen);
  close(screen);
  writeText("tty", before + "\n" + settings(slaveFd) + "\n");
  writeText("status", std::to_string(status) + "\n");
  _exit(0);
}
