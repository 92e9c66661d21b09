// boardsim run as the tests and the demo run it, with the test in sercap's
// place at the other end of the line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "ptyrun.h"
#include "run.h"

namespace {

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// sercap's end of the line: opens the device at the link, raw.
struct Port {
  int fd = -1;
  std::string got;
  explicit Port(const std::string& link) {
    fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  ~Port() { shut(); }
  void shut() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void send(const std::string& b) { ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // Reads until `n` bytes have come in all, or `ms` pass.
  bool read(size_t n, int ms = 5000) {
    double end = seconds() + ms / 1000.0;
    while (got.size() < n && seconds() < end) {
      pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, 20);
      char buf[4096];
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) got.append(buf, static_cast<size_t>(r));
    }
    return got.size() >= n;
  }
};

struct Sim {
  TempDir dir;
  std::string link = dir.file("com1");
  Spawn s;
  void start(std::vector<std::string> args) {
    SpawnOptions o;
    o.args = {link};
    o.args.insert(o.args.end(), args.begin(), args.end());
    spawn(s, suiteBin("boardsim"), dir.path, o);
    // Up once the link leads to a terminal.
    ASSERT_TRUE(pumpUntil(s, [&] { return isLink(link) && access(link.c_str(), F_OK) == 0; }, 5000)) << s.err;
  }
};

// Each bad command line is named, with why, on the line before the usage.
TEST(Boardsim, BadCommandLines) {
  const std::string count = ": COUNT must be a whole number from 0 to 1000000000";
  const std::string rate = ": RATE must be a number from 0 to 100000000, digits with at most one point";
  struct Case {
    std::vector<std::string> args;
    std::string why;  // after "boardsim: "
  } const cases[] = {
      {{}, "no LINK given"},
      {{"a", "b"}, "one LINK only, but a and b were given"},
      {{"l", "-x"}, "unknown option -x"},
      {{"l", "-r"}, "-r needs a value"},
      {{"l", "-r", "fast"}, "-r fast" + rate},
      {{"l", "-n", "-5"}, "-n -5" + count},
      {{"l", "-f", "x", "-n", "3"}, "-f and -n both given: the bytes come from FILE or are COUNT made ones, not both"},
      {{"l", "-n", "1.7"}, "-n 1.7" + count},
      {{"l", "-n", ""}, "-n " + count},
      {{"l", "-n", "3x"}, "-n 3x" + count},
      {{"l", "-n", " 3"}, "-n  3" + count},
      {{"l", "-n", "abc"}, "-n abc" + count},
      {{"l", "-d", "0x10"}, "-d 0x10: MS must be a whole number from 0 to 100000000"},
      {{"l", "-r", "1e3"}, "-r 1e3" + rate},
      {{"l", "-r", "inf"}, "-r inf" + rate},
      {{"l", "-r", "."}, "-r ." + rate},
      {{"l", "-r", "1.2.3"}, "-r 1.2.3" + rate},
      {{"l", "-n", "99999999999999999999"}, "-n 99999999999999999999" + count},
      {{"l", "--helpx"}, "unknown option --helpx"},
      {{"l", "--", "m"}, "one LINK only, but l and m were given"},
      {{"l", "-ex"}, "unknown option -x"},
  };
  for (const Case& c : cases) {
    TempDir d;
    RunOptions o;
    o.args = c.args;
    RunResult r = runProgram(suiteBin("boardsim"), d.path, o);
    std::string name = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "boardsim: " + c.why + "\n") << name;
    EXPECT_NE(r.err.find("\nusage: boardsim LINK"), std::string::npos) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_FALSE(fileExists(d.file("l")));
  }
}

TEST(Boardsim, HelpGoesToStandardOutput) {
  for (const char* ask : {"-h", "--help"}) {
    TempDir d;
    RunOptions o;
    o.args = {ask};
    RunResult r = runProgram(suiteBin("boardsim"), d.path, o);
    EXPECT_EQ(r.status, 0) << ask;
    EXPECT_EQ(r.out.rfind("usage: boardsim LINK", 0), 0u) << ask;
    EXPECT_EQ(r.err, "") << ask;
  }
}

// Combined flags, an attached value, options after "--" taken as LINK.
TEST(Boardsim, OptionsAsGetoptReadsThem) {
  Sim b;
  b.link = b.dir.file("-line");
  SpawnOptions o;
  o.args = {"-eq", "-n3", "-r", "1000.5", "--", "-line"};
  spawn(b.s, suiteBin("boardsim"), b.dir.path, o);
  ASSERT_TRUE(pumpUntil(b.s, [&] { return isLink(b.link) && access(b.link.c_str(), F_OK) == 0; }, 5000)) << b.s.err;
  Port p(b.link);
  ASSERT_GE(p.fd, 0);
  p.send(std::string("\0k", 2));
  ASSERT_TRUE(p.read(4));
  EXPECT_EQ(p.got.size(), 4u);  // three bytes played and the key echoed, in some order
  EXPECT_NE(p.got.find('k'), std::string::npos);
  p.shut();
  EXPECT_EQ(finish(b.s), 0);
  EXPECT_EQ(b.s.err, "");  // -q
}

TEST(Boardsim, LeavesWhatIsNotItsOwnLink) {
  TempDir d;
  writeFile(d.file("com1"), "mine");
  ASSERT_EQ(symlink("elsewhere", d.file("com2").c_str()), 0);
  for (const char* name : {"com1", "com2"}) {
    RunOptions o;
    o.args = {d.file(name), "-n", "3"};
    RunResult r = runProgram(suiteBin("boardsim"), d.path, o);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("not a link to a pseudo-terminal"), std::string::npos) << r.err;
  }
  EXPECT_EQ(readFile(d.file("com1")), "mine");
  char target[64] = {};
  EXPECT_GT(readlink(d.file("com2").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "elsewhere");
  RunOptions o;
  o.args = {d.file("com3"), "-f", d.file("missing")};
  RunResult r = runProgram(suiteBin("boardsim"), d.path, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos);
  EXPECT_FALSE(fileExists(d.file("com3")));
}

TEST(Boardsim, PlaysAfterTheOpeningByteRecordsKeysAndEchoes) {
  Sim b;
  std::string data;
  for (int i = 0; i < 3000; i++) data += static_cast<char>((i * 37 + i / 256) & 0xFF);
  writeFile(b.dir.file("play.bin"), data);
  // A stale link of an earlier run gives way.
  ASSERT_EQ(symlink("/dev/pts/999", b.link.c_str()), 0);
  b.start({"-f", b.dir.file("play.bin"), "-r", "0", "-k", b.dir.file("keys"), "-t", b.dir.file("times"), "-e"});
  // The link is made before the line that tells of it is written.
  EXPECT_TRUE(pumpUntil(b.s, [&] { return b.s.err.find("at " + b.link + ", waiting for sercap") != std::string::npos; },
                        5000))
      << b.s.err;
  Port p(b.link);
  ASSERT_GE(p.fd, 0);
  p.send("x");  // not the opening byte: nothing is played yet
  EXPECT_FALSE(p.read(1, 200));
  p.send(std::string(1, '\0'));
  ASSERT_TRUE(p.read(data.size()));
  EXPECT_EQ(p.got, data);
  p.send("ab");
  ASSERT_TRUE(p.read(data.size() + 2));
  EXPECT_EQ(p.got.substr(data.size()), "ab");
  pump(b.s, 100);
  EXPECT_EQ(readFile(b.dir.file("keys")), std::string("x\0ab", 4));
  p.shut();  // sercap ends
  EXPECT_EQ(finish(b.s), 0);
  EXPECT_FALSE(fileExists(b.link));
  EXPECT_NE(b.s.err.find("sercap closed the line; sent 3000 of 3000 bytes, received 4"), std::string::npos) << b.s.err;
  std::string times = readFile(b.dir.file("times"));
  EXPECT_EQ(std::count(times.begin(), times.end(), '\n'), 4);
  EXPECT_NE(times.find(" 78\n"), std::string::npos);  // 'x'
  EXPECT_NE(times.find(" 00\n"), std::string::npos);
}

// -s: after the opening byte the board takes nothing, and sends on: sercap's
// writes find the line full at once and stay refused.
TEST(Boardsim, ABoardThatTakesNothing) {
  Sim b;
  b.start({"-n", "50", "-r", "0", "-k", b.dir.file("keys"), "-s"});
  Port p(b.link);
  ASSERT_GE(p.fd, 0);
  p.send(std::string(1, '\0'));
  ASSERT_TRUE(p.read(50));
  int taken = 0;
  while (taken < 100000 && write(p.fd, "k", 1) == 1) taken++;
  EXPECT_LT(taken, 100000) << "the line takes every key";
  pump(b.s, 200);
  EXPECT_EQ(write(p.fd, "k", 1), -1);
  EXPECT_EQ(readFile(b.dir.file("keys")), std::string(1, '\0'));
  p.shut();
  EXPECT_EQ(finish(b.s), 0);
}

TEST(Boardsim, PatternAtARateAfterADelay) {
  Sim b;
  b.start({"-n", "300", "-r", "1000", "-d", "300"});
  Port p(b.link);
  ASSERT_GE(p.fd, 0);
  p.send(std::string(1, '\0'));
  double t0 = seconds();
  EXPECT_FALSE(p.read(1, 200));  // still in the delay
  ASSERT_TRUE(p.read(300));
  double took = seconds() - t0;
  std::string want;
  for (int i = 0; i < 300; i++) want += static_cast<char>(i & 0xFF);
  EXPECT_EQ(p.got, want);
  // 300 ms of delay and 300 bytes at 1000 a second.
  EXPECT_GE(took, 0.55);
  p.shut();
  EXPECT_EQ(finish(b.s), 0);
}

TEST(Boardsim, StopsOnASignalAndTakesItsLinkAway) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    Sim b;
    b.start({"-n", "10", "-q"});
    kill(b.s.pid, sig);
    EXPECT_EQ(finish(b.s), 0) << sig;
    EXPECT_FALSE(fileExists(b.link)) << sig;
  }
}

}  // namespace
