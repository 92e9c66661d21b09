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

// What a line of the command line's complaint, a link's target (a
// pseudo-terminal's name) and one read of the line hold at most.
const size_t badSpace = 512;
const size_t linkSpace = 256;
const size_t readSpace = 4096;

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
    char old[linkSpace];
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
  char now[linkSpace];
  ssize_t n = readlink(link, now, sizeof now - 1);
  if (n >= 0 && (now[n] = 0, strcmp(now, target) == 0)) unlink(link);
}

// A run: the line, the records of what comes, and what has gone each way.
struct Board {
  explicit Board(const Options& opt) : o(opt) {}
  const Options& o;
  std::string data;          // the bytes to send
  int keysFd = -1;           // -k's file
  FILE* times = nullptr;     // -t's file
  int master = -1, slave = -1;
  char slaveName[linkSpace] = "";  // openpty writes /dev/pts/<n> here
  sigset_t none;             // no signal blocked: while the run waits, the stops come in
  bool opened = false;       // the opening 0x00 has come; sending begins at start
  long long start = 0;
  size_t sent = 0, received = 0;
  std::string echo;          // keys still to be sent back
  bool ended = false;        // sercap has closed the line
  int status = 0;
};

// The bytes to send: FILE's, or COUNT made ones.
bool loadData(Board& b) {
  if (b.o.file && !readAll(b.o.file, &b.data)) {
    fprintf(stderr, "boardsim: cannot read %s: %s\n", b.o.file, strerror(errno));
    return false;
  }
  for (long i = 0; i < b.o.count; i++) b.data += static_cast<char>(i & 0xFF);
  return true;
}

// KEYS and TIMES, made anew.
bool openRecords(Board& b) {
  if (b.o.keys && (b.keysFd = open(b.o.keys, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0) {
    fprintf(stderr, "boardsim: cannot create %s: %s\n", b.o.keys, strerror(errno));
    return false;
  }
  if (b.o.times && !(b.times = fopen(b.o.times, "w"))) {
    fprintf(stderr, "boardsim: cannot create %s: %s\n", b.o.times, strerror(errno));
    return false;
  }
  return true;
}

// The pseudo-terminal. The line's own end stays open until sercap is there:
// that keeps the line from reading as hung up, and raw from the start, so
// nothing sent before sercap sets the line up is echoed.
bool openLine(Board& b) {
  if (openpty(&b.master, &b.slave, b.slaveName, nullptr, nullptr) != 0) {
    fprintf(stderr, "boardsim: cannot make a pseudo-terminal: %s\n", strerror(errno));
    return false;
  }
  fcntl(b.master, F_SETFD, FD_CLOEXEC);
  fcntl(b.slave, F_SETFD, FD_CLOEXEC);
  termios raw;
  if (tcgetattr(b.slave, &raw) != 0) {
    fprintf(stderr, "boardsim: cannot set up %s: %s\n", b.slaveName, strerror(errno));
    return false;
  }
  cfmakeraw(&raw);
  tcsetattr(b.slave, TCSANOW, &raw);
  fcntl(b.master, F_SETFL, fcntl(b.master, F_GETFL) | O_NONBLOCK);
  return true;
}

// SIGINT, SIGTERM and SIGHUP end the run: held off but while it waits.
void catchStops(Board& b) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &b.none);
  struct sigaction sa = {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// How many of the bytes are due by `now`: byte k is due k / rate seconds
// after the start.
size_t dueBy(const Board& b, long long now) {
  if (!b.opened || now < b.start) return 0;
  double share = b.o.rate <= 0 ? 1e18 : static_cast<double>(now - b.start) * b.o.rate / 1e9 + 1;
  return share >= static_cast<double>(b.data.size()) ? b.data.size() : static_cast<size_t>(share);
}

// The keys to echo first, then the bytes due, as far as the line takes
// them; whether some still wait for room.
bool sendWaiting(Board& b, size_t due) {
  if (!b.echo.empty()) {
    ssize_t put = write(b.master, b.echo.data(), b.echo.size());
    if (put > 0) b.echo.erase(0, static_cast<size_t>(put));
  }
  if (b.echo.empty() && due > b.sent) {
    ssize_t put = write(b.master, b.data.data() + b.sent, due - b.sent);
    if (put > 0) b.sent += static_cast<size_t>(put);
  }
  return !b.echo.empty() || due > b.sent;
}

// How long to sleep when nothing waits for room: until the next byte is due
// (at least a millisecond on: fast rates go out a few bytes at a time).
// Null: until the line has room or a key comes.
timespec* nextWake(const Board& b, long long now, bool wantOut, timespec* wait) {
  if (!b.opened || wantOut || b.sent >= b.data.size()) return nullptr;
  long long wake = now < b.start ? b.start : b.start + static_cast<long long>(static_cast<double>(b.sent) * 1e9 / b.o.rate);
  long long left = wake - fsNowNs();
  if (now >= b.start && left < 1000000) left = 1000000;
  if (left < 0) left = 0;
  *wait = {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
  return wait;
}

// What came from sercap at `at` into KEYS and TIMES.
void recordKeys(Board& b, const unsigned char* buf, size_t got, long long at) {
  if (b.keysFd >= 0 && writeAll(b.keysFd, buf, got) < 0) {
    fprintf(stderr, "boardsim: cannot write %s: %s\n", b.o.keys, strerror(errno));
    close(b.keysFd);
    b.keysFd = -1;
    b.status = 1;
  }
  if (b.times) {
    for (size_t i = 0; i < got; i++) fprintf(b.times, "%lld %02x\n", at, buf[i]);
    fflush(b.times);
  }
}

// Reads what sercap sent: the opening 0x00 starts the sending, later keys
// are echoed with -e. The line's other end closed (EIO) ends the run.
void takeKeys(Board& b) {
  unsigned char buf[readSpace];
  ssize_t got = read(b.master, buf, sizeof buf);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    // sercap has gone. (While our own end is open this cannot happen.)
    b.ended = true;
    return;
  }
  long long at = fsNowNs();
  recordKeys(b, buf, static_cast<size_t>(got), at);
  for (ssize_t i = 0; i < got; i++) {
    if (b.opened) {
      if (b.o.echo) b.echo += static_cast<char>(buf[i]);
    } else if (buf[i] == 0) {
      // sercap is there; from now on its closing the line ends the run.
      b.opened = true;
      b.start = at + b.o.delayMs * 1000000LL;
      if (b.o.stopTaking) tcflow(b.slave, TCOOFF);
      close(b.slave);
      b.slave = -1;
    }
  }
  b.received += static_cast<size_t>(got);
}

// Sends and takes until sercap closes the line or a stop comes.
void serve(Board& b) {
  while (!stopAsked && !b.ended) {
    long long now = fsNowNs();
    bool wantOut = sendWaiting(b, dueBy(b, now));
    timespec wait;
    timespec* waitp = nextWake(b, now, wantOut, &wait);
    pollfd p = {b.master, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0};
    if (ppoll(&p, 1, waitp, &b.none) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) takeKeys(b);
  }
}

// The link taken away, the records closed, the summary; the exit status.
int finish(Board& b) {
  dropLink(b.o.link, b.slaveName);
  if (b.times && fclose(b.times) != 0) {
    fprintf(stderr, "boardsim: cannot write %s\n", b.o.times);
    b.status = 1;
  }
  if (b.keysFd >= 0 && close(b.keysFd) != 0) b.status = 1;
  if (!b.o.quiet)
    fprintf(stderr, "boardsim: %s; sent %zu of %zu bytes, received %zu\n",
            b.ended ? "sercap closed the line" : "stopped", b.sent, b.data.size(), b.received);
  return b.status;
}

}  // namespace

int main(int argc, char* argv[]) {
  whyProgram(argv[0]);
  int asked = 0;
  if (aboutAsked(argc, argv, PROGRAM_NAME, [] { usage(stdout); }, &asked)) return asked;
  Options o;
  char bad[badSpace] = "";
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
  Board b(o);
  if (!loadData(b) || !openRecords(b) || !openLine(b)) return 1;
  catchStops(b);
  if (!makeLink(o.link, b.slaveName)) return 1;
  if (!o.quiet) fprintf(stderr, "boardsim: line %s at %s, waiting for sercap\n", b.slaveName, o.link);
  serve(b);
  return finish(b);
}
