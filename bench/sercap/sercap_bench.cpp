// sercap's targets, measured with the console and the line on
// pseudo-terminals and boardsim at the board's end:
//   no loss     60010 bytes at 11520 bytes/s, display on: the file holds the
//               first 60000 and sercap ends by itself with status 0
//   flood       60000 bytes as fast as the pty takes them, display on: how
//               many arrive, and sercap's CPU per byte (at most 0.5 us);
//               beside it picocom's on the same flood, where it is
//               installed, the two whole processes in turn 21 times: the
//               ratio of their medians (at most 0.75)
//   instructions  the flood shown only under callgrind: instructions in
//               user space per byte, which do not depend on the machine's
//               load (at most 450)
//   paced byte  bytes at 120 bytes/s, shown only, under strace: system
//               calls per byte (at most 3), and picocom's beside them
//   idle CPU    10 s of a capture with no traffic: share of one core
//   key latency a key typed at the console until boardsim has it (median)
//   keys not taken  a board that reads nothing while it sends 480 bytes at
//               120 bytes/s, 10 keys a second typed for 3 s (each waits for
//               the transmitter, then beeps): sercap's share of one core
//               (under 10%), and every byte the board sent in the file
//
//   sercap_bench [seconds of idle, default 10] [sercap build to measure]
// (a build given must take its COM1 at ports/com1, as the bench's own does)
// BENCH_PICOCOM in the environment: the picocom to compare (else /usr/bin/picocom);
// BENCH_ONLY: a comma list of the figures to measure (noloss, flood, pairs,
// instructions, calls, idle, latency, keys), else all;
// BENCH_CALLGRIND_OUT: where to keep callgrind's file of the flood, for
// callgrind_annotate (else it goes with the scratch folder)
// Prints one line per figure; exit status 1 if a target is missed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fsys.h"
#include "ptyrun.h"

namespace {

double seconds() { return static_cast<double>(fsNowNs()) / 1e9; }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder with ports/ for the bench's sercap build.
struct Scratch {
  std::string path;
  Scratch() {
    char tmpl[] = "/tmp/sercap-bench-XXXXXX";
    path = mkdtemp(tmpl);
    mkdir((path + "/ports").c_str(), 0755);
  }
  ~Scratch() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
  }
  std::string file(const std::string& n) const { return path + "/" + n; }
};

void startBoard(Spawn& board, const Scratch& d, std::vector<std::string> args) {
  SpawnOptions o;
  o.args = {d.file("ports/com1"), "-q"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  spawn(board, BENCH_BOARDSIM, d.path, o);
  pumpUntil(board, [&] { return access(d.file("ports/com1").c_str(), F_OK) == 0; }, 5000);
}

// The sercap under measurement: the bench's own build, or another one given
// on the command line (to compare two builds on the same machine).
std::string sercapProgram = BENCH_SERCAP;

// `under`: a program that runs it (valgrind, strace) and that program's
// options, else empty.
void startSercap(Spawn& s, const Scratch& d, std::vector<std::string> args, std::vector<std::string> under = {}) {
  SpawnOptions o;
  if (under.empty()) {
    o.args = args;
    spawn(s, sercapProgram, d.path, o);
    return;
  }
  o.args.assign(under.begin() + 1, under.end());
  o.args.push_back(sercapProgram);
  o.args.insert(o.args.end(), args.begin(), args.end());
  spawn(s, under[0], d.path, o);
}

// Pumps `s` until it ends or its screen has stood still for `stillSecs`.
void pumpWhileShowing(Spawn& s, double stillSecs) {
  size_t last = 0;
  double still = seconds();
  while (s.status < 0 && seconds() - still < stillSecs) {
    pump(s, 100);
    if (s.screen.size() != last) last = s.screen.size(), still = seconds();
  }
}

const char* picocomPath() { return getenv("BENCH_PICOCOM") ? getenv("BENCH_PICOCOM") : "/usr/bin/picocom"; }

// picocom on the line at `link`, its display in hex as sercap shows it,
// ending two seconds after the line has gone quiet; `under` as for
// startSercap.
void startPicocom(Spawn& p, const Scratch& d, const std::string& link, std::vector<std::string> under = {}) {
  SpawnOptions o;
  o.args.assign(under.empty() ? under.begin() : under.begin() + 1, under.end());
  if (!under.empty()) o.args.push_back(picocomPath());
  for (const char* a : {"-q", "-b", "115200", "--imap", "spchex,tabhex,crhex,lfhex,8bithex,nrmhex", "-t", "x", "-x", "2000"})
    o.args.push_back(a);
  o.args.push_back(link);
  spawn(p, under.empty() ? picocomPath() : under[0], d.path, o);
}

// Bytes of `got` that are `sent`'s bytes in order (a lost byte is skipped).
size_t inOrder(const std::string& sent, const std::string& got) {
  size_t i = 0, n = 0;
  for (char c : got) {
    while (i < sent.size() && sent[i] != c) i++;
    if (i == sent.size()) break;
    i++, n++;
  }
  return n;
}

bool noLoss() {
  Scratch d;
  std::string bytes = pattern(60010, 11);
  spill(d.file("play.bin"), bytes);
  Spawn board, s;
  startBoard(board, d, {"-f", d.file("play.bin"), "-r", "11520"});
  double t0 = seconds();
  startSercap(s, d, {"-d", "out.bin"});
  int status = finish(s, 120000);
  double took = seconds() - t0;
  finish(board);
  std::string file = slurp(d.file("out.bin"));
  bool ok = status == 0 && file == bytes.substr(0, 60000);
  printf("no loss at 11520 B/s: %zu bytes in the file, %s, status %d, %.2f s (%.0f B/s), %.3f s of CPU -- %s\n",
         file.size(), file == bytes.substr(0, 60000) ? "the first 60000 exactly" : "NOT the bytes sent", status, took,
         60000 / took, s.cpu, ok ? "met" : "MISSED");
  return ok;
}

// `save`: the bytes also go to a file, as the capture's other targets have
// it; without, sercap only shows them, as picocom does beside it. Its CPU
// per byte into *perByteOut; `say`: print the rows.
bool flood(bool save, double* perByteOut = nullptr, bool say = true) {
  Scratch d;
  std::string bytes = pattern(60000, 23);
  spill(d.file("play.bin"), bytes);
  Spawn board, s;
  startBoard(board, d, {"-f", d.file("play.bin"), "-r", "0"});
  double t0 = seconds();
  if (save) startSercap(s, d, {"-d", "out.bin"});
  else startSercap(s, d, {"-d"});
  // It ends by itself once all 60000 have come; if some were lost it waits,
  // and Esc ends it once the screen has stood still for two seconds.
  pumpWhileShowing(s, 2);
  double took = seconds() - t0;
  if (s.status < 0) typeKeys(s, "\x1b");
  int status = finish(s, 10000);
  finish(board);
  const char* what = save ? "shown and saved" : "shown only";
  if (!save && say) {
    // Nothing to compare the bytes with but the screen: all of them shown.
    bool shown = s.screen.size() >= 60000 * 3;
    printf("unpaced flood (%s): %zu screen bytes, status %d, %.2f s -- %s\n", what, s.screen.size(), status, took,
           shown && status == 0 ? "all of them" : "LOSS");
  }
  std::string file = save ? slurp(d.file("out.bin")) : bytes;
  size_t intact = inOrder(bytes, file);
  bool whole = intact == 60000 && file == bytes && (save || (status == 0 && s.screen.size() >= 60000 * 3));
  if (save && say)
    printf("unpaced flood (%s): %zu of 60000 bytes arrived intact and in order (%zu in the file), status %d, %.2f s -- %s\n",
           what, intact, file.size(), status, took, whole ? "all of them" : "LOSS");
  // The whole run's CPU, start-up and the final write included, over the
  // bytes it captured.
  double perByte = s.cpu * 1e6 / 60000;
  bool cheap = s.cpu >= 0 && perByte <= 0.5;
  if (say)
    printf("unpaced flood CPU (%s): %.3f s, %.3f us per byte -- %s\n", what, s.cpu, perByte,
           cheap ? "met (at most 0.5 us)" : "MISSED");
  if (perByteOut) *perByteOut = perByte;
  return whole && cheap;
}

// picocom, where it is installed, on the same flood with the same console:
// the bytes shown in hex as sercap shows them, and its CPU per byte beside
// sercap's. boardsim waits for sercap's opening 0x00, which picocom does not
// send: here a line of the bench's own plays the bytes as fast as picocom
// takes them, once picocom's opening string has come. picocom ends two
// seconds after the line has gone quiet. Its CPU per byte, or -1 with no
// row; `say`: print it.
double picocomFlood(bool say = true) {
  if (access(picocomPath(), X_OK) != 0) {
    if (say) printf("unpaced flood, picocom: not installed, no row\n");
    return -1;
  }
  Scratch d;
  std::string bytes = pattern(60000, 23);
  Line line(d.file("ports/com1"));
  Spawn p;
  startPicocom(p, d, d.file("ports/com1"));
  if (!line.waitFor(1)) {
    if (say) printf("unpaced flood, picocom: it did not open the line, no row\n");
    finish(p);
    return -1;
  }
  line.release();
  std::thread board([&] {
    for (size_t sent = 0; sent < bytes.size();) {
      pollfd w{line.master, POLLOUT, 0};
      ::poll(&w, 1, 1000);
      ssize_t n = write(line.master, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
  });
  int status = finish(p, 120000);
  board.join();
  if (say)
    printf("unpaced flood, picocom in hex: %zu screen bytes, status %d, %.3f s of CPU, %.3f us per byte\n",
           p.screen.size(), status, p.cpu, p.cpu * 1e6 / 60000);
  return status == 0 && p.cpu >= 0 ? p.cpu * 1e6 / 60000 : -1;
}

// One flood is 3 to 6 ms of CPU, start-up included, and on a shared machine
// the same run takes one time or half as long again, as the core it lands
// on is busy elsewhere or not: one run's figure spreads more widely than
// the difference. So the shown-only flood and picocom's go in turn, `pairs`
// times, each a whole process from its start to its end (its own CPU, not
// that of the shell that runs it as a job: ptyrun.h); the ratio of the
// medians is what a run is likely to see, the least of each its cost with
// the least of that noise.
const double goalRatio = 0.75;

bool sideBySide(int pairs) {
  std::vector<double> ours, theirs;
  int lower = 0;
  bool ok = true;
  for (int i = 0; i < pairs; i++) {
    double a = -1;
    ok = flood(false, &a, i == 0) && ok;
    double b = picocomFlood(i == 0);
    if (b < 0) return ok;
    ours.push_back(a), theirs.push_back(b);
    if (a <= b) lower++;
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  size_t mid = ours.size() / 2;
  double ratio = ours[mid] / theirs[mid];
  bool met = ratio <= goalRatio;
  printf("unpaced flood side by side, %d runs each in turn, us per byte: sercap shown only least %.3f, median %.3f, "
         "most %.3f; picocom least %.3f, median %.3f, most %.3f; sercap the lower in %d of the %d pairs\n",
         pairs, ours.front(), ours[mid], ours.back(), theirs.front(), theirs[mid], theirs.back(), lower, pairs);
  printf("unpaced flood, ratio of the medians sercap / picocom: %.2f -- %s (at most %.2f)\n", ratio,
         met ? "met" : "MISSED", goalRatio);
  return ok && met;
}

// The shown-only flood under callgrind, which counts the instructions the
// program runs in user space whatever else the machine is doing: its whole
// run, start-up included, over the 60000 bytes.
const double goalInstructions = 450;

bool instructionsPerByte() {
  const char* valgrind = "/usr/bin/valgrind";
  if (access(valgrind, X_OK) != 0) {
    printf("unpaced flood under callgrind: valgrind not installed, no row\n");
    return true;
  }
  Scratch d;
  spill(d.file("play.bin"), pattern(60000, 23));
  Spawn board, s;
  startBoard(board, d, {"-f", d.file("play.bin"), "-r", "0"});
  const char* keep = getenv("BENCH_CALLGRIND_OUT");
  std::string out = keep ? keep : d.file("callgrind.out");
  startSercap(s, d, {"-d"}, {valgrind, "--tool=callgrind", "-q", "--callgrind-out-file=" + out});
  // Some 50 times slower than a run of its own, and slow to start.
  pumpWhileShowing(s, 20);
  if (s.status < 0) typeKeys(s, "\x1b");
  int status = finish(s, 30000);
  finish(board);
  // "summary: N", the count of the one event asked for (Ir).
  std::istringstream lines(slurp(out));
  unsigned long long total = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("summary:", 0) == 0) total = std::stoull(line.substr(8));
  bool shown = s.screen.size() >= 60000 * 3 && status == 0;
  double perByte = static_cast<double>(total) / 60000;
  bool met = shown && total > 0 && perByte <= goalInstructions;
  printf("unpaced flood under callgrind (shown only): %llu instructions in user space, %.0f a byte%s -- %s (at most "
         "%.0f)\n",
         total, perByte, shown ? "" : ", NOT all shown", met ? "met" : "MISSED", goalInstructions);
  return met;
}

// The system calls of a whole run under strace -c: the count on its
// "total" line.
long straceTotal(const std::string& path) {
  std::istringstream lines(slurp(path));
  long total = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 5 && w.back() == "total") total = std::stol(w[3]);
  }
  return total;
}

const char* stracePath = "/usr/bin/strace";
const int pacedRate = 120;  // bytes per second, as the line's 1200 bit/s

// sercap shown only while `count` bytes come one by one at pacedRate, under
// strace -c: its system calls, start and end included; -1 when not all
// came.
long sercapPacedCalls(int count) {
  Scratch d;
  Spawn board, s;
  startBoard(board, d, {"-n", std::to_string(count), "-r", std::to_string(pacedRate)});
  startSercap(s, d, {"-d"}, {stracePath, "-qq", "-c", "-o", d.file("calls")});
  bool all = pumpUntil(s, [&] { return s.screen.size() >= static_cast<size_t>(count) * 3; }, count * 1000 / pacedRate + 10000);
  typeKeys(s, "\x1b");
  finish(s, 10000);
  finish(board);
  return all ? straceTotal(d.file("calls")) : -1;
}

// picocom alike, the bytes played by the bench's own end of the line.
long picocomPacedCalls(int count) {
  Scratch d;
  Line line(d.file("ports/com1"));
  Spawn p;
  startPicocom(p, d, d.file("ports/com1"), {stracePath, "-qq", "-c", "-o", d.file("calls")});
  if (!line.waitFor(1, 10000)) {
    finish(p);
    return -1;
  }
  line.release();
  for (int i = 0; i < count; i++) {
    line.send(std::string(1, static_cast<char>(i)));
    pump(p, 1000 / pacedRate);
  }
  int status = finish(p, 20000);
  return status == 0 ? straceTotal(d.file("calls")) : -1;
}

// A paced byte's system calls: a run with twice the bytes less a run with
// the bytes, over the bytes, so that the start and the end drop out.
const double goalCalls = 3;

bool callsPerPacedByte() {
  if (access(stracePath, X_OK) != 0) {
    printf("paced bytes under strace: strace not installed, no row\n");
    return true;
  }
  const int count = 120;
  long one = sercapPacedCalls(count), two = sercapPacedCalls(2 * count);
  double ours = one >= 0 && two >= 0 ? static_cast<double>(two - one) / count : -1;
  char theirs[64] = "picocom not installed";
  if (access(picocomPath(), X_OK) == 0) {
    long p1 = picocomPacedCalls(count), p2 = picocomPacedCalls(2 * count);
    if (p1 >= 0 && p2 >= 0) snprintf(theirs, sizeof theirs, "picocom %.2f", static_cast<double>(p2 - p1) / count);
    else snprintf(theirs, sizeof theirs, "picocom: no figure");
  }
  bool met = ours >= 0 && ours <= goalCalls;
  printf("paced bytes (%d B/s, shown only) under strace: sercap %.2f system calls a byte; %s -- %s (at most %.0f)\n",
         pacedRate, ours, theirs, met ? "met" : "MISSED", goalCalls);
  return met;
}

bool idleCpu(int secs) {
  Scratch d;
  Spawn board, s;
  startBoard(board, d, {"-n", "0"});
  startSercap(s, d, {"-d", "out.bin"});
  pump(s, 1000);
  double c0 = cpuSeconds(s.pid), t0 = seconds();
  pump(s, secs * 1000);
  double cpu = cpuSeconds(s.pid) - c0, wall = seconds() - t0;
  typeKeys(s, "\x1b");
  finish(s);
  finish(board);
  double share = 100 * cpu / wall;
  // The kernel counts CPU time in clock ticks (10 ms): 0 means less than one.
  printf("idle CPU: %.3f s of CPU in %.1f s, %.2f%% of one core%s -- %s\n", cpu, wall, share,
         cpu == 0 ? " (under one clock tick)" : "", share < 1 ? "met (under 1%)" : "MISSED");
  return share < 1;
}

// Keys typed every 30 ms; each one's time at the console against boardsim's
// time of arrival, on the clock boardsim writes with -t (fsNowNs).
bool keyLatency(const char* what, std::vector<std::string> boardArgs) {
  Scratch d;
  Spawn board, s;
  boardArgs.insert(boardArgs.end(), {"-t", d.file("times")});
  startBoard(board, d, boardArgs);
  startSercap(s, d, {"-d"});
  pumpUntil(s, [&] { return slurp(d.file("times")).size() > 0; }, 5000);
  pump(s, 300);
  const int keys = 200;
  std::vector<long long> typed;
  for (int i = 0; i < keys; i++) {
    typed.push_back(fsNowNs());
    typeKeys(s, std::string(1, static_cast<char>('a' + i % 26)));
    pump(s, 30);
  }
  pump(s, 300);
  typeKeys(s, "\x1b");
  finish(s);
  finish(board);
  std::istringstream times(slurp(d.file("times")));
  std::vector<long long> arrived;
  long long at;
  std::string hex;
  bool first = true;
  while (times >> at >> hex) {
    if (first) {
      first = false;  // the opening 0x00
      continue;
    }
    arrived.push_back(at);
  }
  if (arrived.size() != typed.size()) {
    printf("key latency (%s): %zu of %d keys arrived -- MISSED\n", what, arrived.size(), keys);
    return false;
  }
  std::vector<double> ms;
  for (size_t i = 0; i < typed.size(); i++) ms.push_back(static_cast<double>(arrived[i] - typed[i]) / 1e6);
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  printf("key latency (%s): median %.2f ms, 90%% %.2f ms, max %.2f ms over %d keys -- %s\n", what, median,
         ms[ms.size() * 9 / 10], ms.back(), keys, median < 20 ? "met (under 20 ms)" : "MISSED");
  return median < 20;
}

bool keysNotTaken() {
  Scratch d;
  Spawn board, s;
  const size_t count = 480;
  startBoard(board, d, {"-n", std::to_string(count), "-r", "120", "-s"});
  startSercap(s, d, {"out.bin"});
  pump(s, 300);
  double c0 = cpuSeconds(s.pid), t0 = seconds();
  for (int i = 0; i < 30; i++) {
    typeKeys(s, "k");
    pump(s, 100);
  }
  std::string bytes;
  for (size_t i = 0; i < count; i++) bytes += static_cast<char>(i & 0xFF);
  // The keys are all handled and the board has sent everything.
  bool whole = pumpUntil(s, [&] { return slurp(d.file("out.bin")) == bytes; }, 15000);
  double cpu = cpuSeconds(s.pid) - c0, wall = seconds() - t0;
  typeKeys(s, "\x1b");
  int status = finish(s, 10000);
  finish(board);
  std::string file = slurp(d.file("out.bin"));
  double share = 100 * cpu / wall;
  bool ok = whole && file == bytes && status == 0 && share < 10;
  printf("keys not taken: %.3f s of CPU in %.1f s, %.2f%% of one core; %zu of %zu bytes in the file%s, status %d -- %s\n",
         cpu, wall, share, file.size(), count, file == bytes ? ", all of them" : " (NOT the bytes sent)", status,
         ok ? "met (under 10%, nothing lost)" : "MISSED");
  return ok;
}

// BENCH_ONLY: the figures to measure, by these names, else all of them.
bool wanted(const char* name) {
  const char* only = getenv("BENCH_ONLY");
  if (!only) return true;
  std::string list = std::string(",") + only + ",";
  return list.find(std::string(",") + name + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char* argv[]) {
  int idleSecs = argc > 1 ? atoi(argv[1]) : 10;
  if (idleSecs <= 0) idleSecs = 10;
  if (argc > 2) sercapProgram = argv[2];
  bool ok = true;
  if (wanted("noloss")) ok = noLoss() && ok;
  if (wanted("flood")) ok = flood(true) && ok;
  if (wanted("pairs")) ok = sideBySide(21) && ok;
  if (wanted("instructions")) ok = instructionsPerByte() && ok;
  if (wanted("calls")) ok = callsPerPacedByte() && ok;
  if (wanted("idle")) ok = idleCpu(idleSecs) && ok;
  if (wanted("latency")) {
    ok = keyLatency("idle line", {"-n", "0"}) && ok;
    ok = keyLatency("board sending 120 B/s", {"-n", "100000", "-r", "120"}) && ok;
  }
  if (wanted("keys")) ok = keysNotTaken() && ok;
  return ok ? 0 : 1;
}
