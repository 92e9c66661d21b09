// boardsim — stands in for the board at the other end of sercap's serial
// line, on a pseudo-terminal.
//
//   boardsim [OPTION...] [--] LINK
//   boardsim LINK [-f FILE | -n COUNT] [-r RATE] [-d MS] [-k KEYS] [-t TIMES] [-e] [-s] [-q]
//
// Makes a pseudo-terminal and links it at LINK (the path a sercap build
// takes for its COM port), waits for the 0x00 byte sercap sends once it has
// opened the port, waits MS milliseconds more, then plays the bytes of FILE
// (or COUNT bytes 00 01 02 .. ff 00 ..) at RATE bytes per second (default
// 120, the line's 1200 bit/s; 0: as fast as the line takes them). Every byte
// that comes from sercap (its 0x00, then the keys) is written to KEYS as it
// comes, and with -t also to TIMES as a line "<CLOCK_MONOTONIC ns> <hex>".
// -e sends each key back to sercap, as a board that echoes; -s takes nothing
// after the opening 0x00, as a board that does not read its line (the
// line's output is held: sercap's writes find it full). Ends, removing
// the link, when sercap closes the line or on SIGINT / SIGTERM / SIGHUP; a
// summary goes to standard error unless -q. The options are read by getopt:
// they may come before or after LINK, flags may be combined (-eq), "--" ends
// them, and COUNT and MS are whole numbers, RATE one with or without a
// decimal point. -h or --help prints the usage to standard output, and
// --version alone the suite's version.
//
// Exit status: 0 done (or the usage or version asked for); 1 a failure
// (reported; also standard output that could not take them); 2 a
// bad command line (a line saying which option or argument and why, then
// the usage, on standard error).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "about.h"
#include "fsys.h"
#include "readall.h"
#include "retry_linux.h"
#include "why.h"

namespace {

struct Options {
  const char* link = nullptr;
  const char* file = nullptr;
  long count = -1;
  double rate = 120;
  long delayMs = 0;
  const char* keys = nullptr;
  const char* times = nullptr;
  bool echo = false;
  bool stopTaking = false;
  bool quiet = false;
};

volatile sig_atomic_t stopAsked = 0;
void onStop(int) { stopAsked = 1; }

// The usage, to `out`: standard output when asked for, standard error after
// a bad command line.
void usage(FILE* out) {
  fputs("usage: boardsim LINK [-f FILE | -n COUNT] [-r RATE] [-d MS] [-k KEYS] [-t TIMES] [-e] [-s] [-q]\n"
        "  LINK      path of the link to the line (the device a sercap build opens)\n"
        "  -f FILE   bytes to send once sercap's opening 0x00 has come\n"
        "  -n COUNT  send COUNT bytes 00 01 02 .. ff 00 .. instead\n"
        "  -r RATE   bytes per second (default 120, as 1200 bit/s; 0: unpaced)\n"
        "  -d MS     wait MS milliseconds after the opening 0x00 before sending\n"
        "  -k KEYS   write every byte sercap sends to KEYS as it comes\n"
        "  -t TIMES  and a line \"<monotonic ns> <hex>\" per byte to TIMES\n"
        "  -e        send every key back\n"
        "  -s        take nothing after the opening 0x00 (the line held full)\n"
        "  -q        no summary on standard error\n"
        "  -h, --help  this text\n"
        "  --version   the version, when it is the only argument\n",
        out);
}

// A count: decimal digits only, at most `max`.
bool wholeNumber(const char* text, long max, long* value) {
  if (!*text || strspn(text, "0123456789") != strlen(text)) return false;
  errno = 0;
  long n = strtol(text, nullptr, 10);
  if (errno != 0 || n > max) return false;
  *value = n;
  return true;
}

// A rate: decimal digits with at most one decimal point among them (120,
// 0.5), at most `max`.
bool decimalNumber(const char* text, double max, double* value) {
  size_t whole = strspn(text, "0123456789");
  size_t frac = text[whole] == '.' ? strspn(text + whole + 1, "0123456789") : 0;
  size_t len = text[whole] == '.' ? whole + 1 + frac : whole;
  if (whole + frac == 0 || text[len] != 0) return false;
  *value = strtod(text, nullptr);
  return *value <= max;
}

// 1: options read; 0: a bad command line, `bad` (size bytes) then saying
// which option or argument and why; -1: the usage was asked for.
int parseArgs(int argc, char* argv[], Options* o, char* bad, size_t size) {
  static const option longOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the line before the usage says what is wrong
  int c;
  // The leading ':' tells a missing value (':') from an unknown option ('?').
  while ((c = getopt_long(argc, argv, ":f:n:r:d:k:t:esqh", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'f': o->file = optarg; break;
      case 'k': o->keys = optarg; break;
      case 't': o->times = optarg; break;
      case 'e': o->echo = true; break;
      case 's': o->stopTaking = true; break;
      case 'q': o->quiet = true; break;
      case 'h': return -1;
      case 'n':
        if (wholeNumber(optarg, 1000000000L, &o->count)) break;
        snprintf(bad, size, "-n %s: COUNT must be a whole number from 0 to 1000000000", optarg);
        return 0;
      case 'd':
        if (wholeNumber(optarg, 100000000L, &o->delayMs)) break;
        snprintf(bad, size, "-d %s: MS must be a whole number from 0 to 100000000", optarg);
        return 0;
      case 'r':
        if (decimalNumber(optarg, 1e8, &o->rate)) break;
        snprintf(bad, size, "-r %s: RATE must be a number from 0 to 100000000, digits with at most one point",
                 optarg);
        return 0;
      case ':':
        snprintf(bad, size, "-%c needs a value", optopt);
        return 0;
      default:
        // An unknown long option leaves optopt 0: its word is the one read last.
        if (optopt) snprintf(bad, size, "unknown option -%c", optopt);
        else snprintf(bad, size, "unknown option %s", argv[optind - 1]);
        return 0;
    }
  }
  if (optind == argc) {
    snprintf(bad, size, "no LINK given");
    return 0;
  }
  if (optind < argc - 1) {
    snprintf(bad, size, "one LINK only, but %s and %s were given", argv[optind], argv[optind + 1]);
    return 0;
  }
  o->link = argv[optind];
  if (o->file && o->count >= 0) {
    snprintf(bad, size, "-f and -n both given: the bytes come from FILE or are COUNT made ones, not both");
    return 0;
  }
  return 1;
}

// Puts the link at `link`. A stale link to a pseudo-terminal, left by an
// earlier run, gives way; anything else there is the user's and stays.
bool makeLink(const char* link, const char* target) {
  struct stat st;
  if (lstat(link, &st) == 0) {
    char old[256];
    ssize_t n = S_ISLNK(st.st_mode) ? readlink(link, old, sizeof old - 1) : -1;
    if (n < 0 || (old[n] = 0, strncmp(old, "/dev/pts/", 9) != 0)) {
      fprintf(stderr, "boardsim: %s exists and is not a link to a pseudo-terminal; left as it is\n", link);
      return false;
    }
  }
  std::string tmp = std::string(link) + ".boardsim-new";
  unlink(tmp.c_str());
  if (symlink(target, tmp.c_str()) != 0 || rename(tmp.c_str(), link) != 0) {
    fprintf(stderr, "boardsim: cannot make the link %s: %s\n", link, strerror(errno));
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Removes the link if it is still the one this run made.
void dropLink(const char* link, const char* target) {
  char now[256];
  ssize_t n = readlink(link, now, sizeof now - 1);
  if (n >= 0 && (now[n] = 0, strcmp(now, target) == 0)) unlink(link);
}

}  // namespace

int main(int argc, char* argv[]) {
  whyProgram(argv[0]);
  int asked = 0;
  if (aboutAsked(argc, argv, PROGRAM_NAME, [] { usage(stdout); }, &asked)) return asked;
  Options o;
  char bad[512] = "";
  int parsed = parseArgs(argc, argv, &o, bad, sizeof bad);
  if (parsed == 0) fprintf(stderr, "boardsim: %s\n", bad);
  if (parsed < 0) {
    usage(stdout);
    return whyStatus(0, nullptr);
  }
  if (parsed == 0) {
    usage(stderr);
    return 2;
  }
  std::string data;
  if (o.file && !readAll(o.file, &data)) {
    fprintf(stderr, "boardsim: cannot read %s: %s\n", o.file, strerror(errno));
    return 1;
  }
  for (long i = 0; i < o.count; i++) data += static_cast<char>(i & 0xFF);

  int keysFd = -1;
  FILE* times = nullptr;
  if (o.keys && (keysFd = open(o.keys, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0) {
    fprintf(stderr, "boardsim: cannot create %s: %s\n", o.keys, strerror(errno));
    return 1;
  }
  if (o.times && !(times = fopen(o.times, "w"))) {
    fprintf(stderr, "boardsim: cannot create %s: %s\n", o.times, strerror(errno));
    return 1;
  }

  // The line's own end stays open until sercap is there: that keeps the
  // line from reading as hung up, and raw from the start, so nothing sent
  // before sercap sets the line up is echoed.
  int master, slave;
  char slaveName[128];  // openpty writes /dev/pts/<n> here
  if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
    fprintf(stderr, "boardsim: cannot make a pseudo-terminal: %s\n", strerror(errno));
    return 1;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios raw;
  if (tcgetattr(slave, &raw) != 0) {
    fprintf(stderr, "boardsim: cannot set up %s: %s\n", slaveName, strerror(errno));
    return 1;
  }
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  sigset_t stops, none;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &none);
  struct sigaction sa = {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

  if (!makeLink(o.link, slaveName)) return 1;
  if (!o.quiet) fprintf(stderr, "boardsim: line %s at %s, waiting for sercap\n", slaveName, o.link);

  int status = 0;
  bool opened = false;   // the opening 0x00 has come; sending begins at start
  long long start = 0;
  size_t sent = 0, received = 0;
  std::string echo;      // keys still to be sent back
  bool ended = false;    // sercap has closed the line
  while (!stopAsked && !ended) {
    long long now = fsNowNs();
    // The bytes due by now: byte k is due k / rate seconds after the start.
    size_t due = 0;
    if (opened && now >= start) {
      double share = o.rate <= 0 ? 1e18 : static_cast<double>(now - start) * o.rate / 1e9 + 1;
      due = share >= static_cast<double>(data.size()) ? data.size() : static_cast<size_t>(share);
    }
    if (!echo.empty()) {
      ssize_t put = write(master, echo.data(), echo.size());
      if (put > 0) echo.erase(0, static_cast<size_t>(put));
    }
    if (echo.empty() && due > sent) {
      ssize_t put = write(master, data.data() + sent, due - sent);
      if (put > 0) sent += static_cast<size_t>(put);
    }
    bool wantOut = !echo.empty() || due > sent;

    // Sleep until the line has room, a key comes, or the next byte is due
    // (at least a millisecond on: fast rates go out a few bytes at a time).
    timespec wait, *waitp = nullptr;
    if (opened && !wantOut && sent < data.size()) {
      long long wake = now < start ? start : start + static_cast<long long>(static_cast<double>(sent) * 1e9 / o.rate);
      long long left = wake - fsNowNs();
      if (now >= start && left < 1000000) left = 1000000;
      if (left < 0) left = 0;
      wait = {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
      waitp = &wait;
    }
    pollfd p = {master, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0};
    if (ppoll(&p, 1, waitp, &none) <= 0) continue;
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    unsigned char buf[4096];
    ssize_t got = read(master, buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      // EIO: the line's other end is closed, sercap has gone. (While our
      // own end is open this cannot happen.)
      ended = true;
      continue;
    }
    long long at = fsNowNs();
    if (keysFd >= 0 && writeAll(keysFd, buf, static_cast<size_t>(got)) < 0) {
      fprintf(stderr, "boardsim: cannot write %s: %s\n", o.keys, strerror(errno));
      close(keysFd);
      keysFd = -1;
      status = 1;
    }
    if (times) {
      for (ssize_t i = 0; i < got; i++) fprintf(times, "%lld %02x\n", at, buf[i]);
      fflush(times);
    }
    for (ssize_t i = 0; i < got; i++) {
      if (opened) {
        if (o.echo) echo += static_cast<char>(buf[i]);
      } else if (buf[i] == 0) {
        // sercap is there; from now on its closing the line ends the run.
        opened = true;
        start = at + o.delayMs * 1000000LL;
        if (o.stopTaking) tcflow(slave, TCOOFF);
        close(slave);
        slave = -1;
      }
    }
    received += static_cast<size_t>(got);
  }
  dropLink(o.link, slaveName);
  if (times && fclose(times) != 0) {
    fprintf(stderr, "boardsim: cannot write %s\n", o.times);
    status = 1;
  }
  if (keysFd >= 0 && close(keysFd) != 0) status = 1;
  if (!o.quiet)
    fprintf(stderr, "boardsim: %s; sent %zu of %zu bytes, received %zu\n", ended ? "sercap closed the line" : "stopped",
            sent, data.size(), received);
  return status;
}
