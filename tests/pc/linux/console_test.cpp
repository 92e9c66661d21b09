// The console side of the Linux backend, in a child process whose console
// is a pseudo-terminal: raw input and its restoring, the keys, the break, a
// stop and its continuing, the screen's width, the idle wait, the speaker.
// The serial side is a stand-in here.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cpu.h"
#include "beep.h"
#include "linux.h"
#include "pc.h"
#include "locales.h"
#include "ptyrun.h"

namespace {
int serialFd = -1;  // what the stand-in serial side asks pc_idle to wait on
}

int linux_serial_fds(const LineWait*, pollfd* fds, int max) {
  if (serialFd < 0 || max < 1) return 0;
  fds[0] = {serialFd, POLLIN, 0};
  return 1;
}

void linux_serial_after_wait(LineWait*, const pollfd* fds, int n) {
  if (n == 1 && (fds[0].revents & POLLIN)) fprintf(stderr, "serial ");
}

// The PC above the lines, with no UART.
void serial_wants(LineWait wait[4], unsigned char) {
  for (int i = 0; i < 4; i++) wait[i] = LineWait();
}
int serial_after_wait(const LineWait*) { return 0; }
CpuState cpuState;
unsigned char serialIrqLines = 0;
int cpu_take_interrupts() { return 0; }

namespace {

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The child's side: prints each key code as it comes and "break" on a
// break; ends on 'q'; on 'w' prints the screen's width as "wN". The console
// is taken over by the first key test, so "ready" comes after it: a key
// typed before would meet a terminal that still echoes.
int printKeys() {
  key_hit();
  fprintf(stderr, "ready ");
  for (;;) {
    if (pc_break()) {
      fprintf(stderr, "break ");
      return 0;
    }
    if (!key_hit()) {
      pc_idle(-1);
      continue;
    }
    int c = key_read();
    if (c == 'w') fprintf(stderr, "w%d ", bios_screen_cols());
    else fprintf(stderr, "%d ", c);
    if (c == 'q') return 0;
  }
}

// Reads keys until no key can come.
int readToTheEnd() {
  int c;
  while ((c = key_read()) >= 0) fprintf(stderr, "%d ", c);
  fprintf(stderr, "end ");
  return 0;
}

bool rawNow(const termios& t) {
  return !(t.c_lflag & (ECHO | ICANON | IEXTEN)) && (t.c_lflag & ISIG) && !(t.c_iflag & (ICRNL | IXON)) &&
         t.c_cc[VSUSP] == _POSIX_VDISABLE && t.c_cc[VQUIT] == _POSIX_VDISABLE;
}

bool cookedNow(const termios& t) {
  return (t.c_lflag & (ECHO | ICANON | IEXTEN)) == (ECHO | ICANON | IEXTEN) && (t.c_iflag & ICRNL) &&
         t.c_cc[VSUSP] != _POSIX_VDISABLE && t.c_cc[VQUIT] != _POSIX_VDISABLE;
}

bool waitFor(Spawn& s, const std::string& text) {
  return pumpUntil(s, [&] { return s.err.find(text) != std::string::npos; }, 5000);
}

TEST(Console, RawWhileRunningRestoredAfter) {
  Spawn s;
  spawnFunction(s, printKeys, {});
  ASSERT_TRUE(pumpUntil(s, [&] { return s.err.find("ready") != std::string::npos; }, 5000));
  typeKeys(s, "x");
  ASSERT_TRUE(pumpUntil(s, [&] { return s.err.find("120 ") != std::string::npos; }, 5000));
  termios during = consoleSettings(s);
  EXPECT_TRUE(rawNow(during));
  EXPECT_TRUE(during.c_oflag == consoleSettings(s).c_oflag);
  typeKeys(s, "q");
  EXPECT_EQ(finish(s), 0);
  EXPECT_TRUE(cookedNow(consoleSettings(s)));
  EXPECT_EQ(s.screen, "");  // nothing typed was echoed
}

TEST(Console, StopGivesTheTerminalBackAndContinuingTakesItAgain) {
  Spawn s;
  spawnFunction(s, printKeys, {});
  ASSERT_TRUE(waitFor(s, "ready"));
  ASSERT_TRUE(pumpUntil(s, [&] { return rawNow(consoleSettings(s)); }, 5000));
  pump(s, 50);
  kill(s.pid, SIGTSTP);
  ASSERT_TRUE(pumpUntil(s, [&] { return processState(s.pid) == 'T'; }, 5000));
  EXPECT_TRUE(cookedNow(consoleSettings(s)));
  kill(s.pid, SIGCONT);
  ASSERT_TRUE(pumpUntil(s, [&] { return rawNow(consoleSettings(s)); }, 5000));
  typeKeys(s, "x");
  ASSERT_TRUE(waitFor(s, "120 "));
  // A stop that cannot be caught: continuing takes the terminal again even
  // if the shell has reset it meanwhile.
  kill(s.pid, SIGSTOP);
  ASSERT_TRUE(pumpUntil(s, [&] { return processState(s.pid) == 'T'; }, 5000));
  termios reset = consoleSettings(s);
  reset.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(tcsetattr(s.slaveFd, TCSANOW, &reset), 0);
  kill(s.pid, SIGCONT);
  ASSERT_TRUE(pumpUntil(s, [&] { return rawNow(consoleSettings(s)); }, 5000));
  typeKeys(s, "q");
  EXPECT_EQ(finish(s), 0);
  EXPECT_EQ(s.err, "ready 120 113 ");
  EXPECT_TRUE(cookedNow(consoleSettings(s)));
  EXPECT_EQ(s.screen, "");
}

TEST(Console, ScreenWidthFollowsTheTerminal) {
  SpawnOptions o;
  o.cols = 60;
  Spawn s;
  spawnFunction(s, printKeys, o);
  ASSERT_TRUE(waitFor(s, "ready"));
  typeKeys(s, "w");
  ASSERT_TRUE(waitFor(s, "w60 "));
  winsize ws = {};
  ws.ws_row = 25;
  ws.ws_col = 132;
  ASSERT_EQ(ioctl(s.master, TIOCSWINSZ, &ws), 0);  // the terminal tells of it with SIGWINCH
  pump(s, 50);
  typeKeys(s, "w");
  ASSERT_TRUE(waitFor(s, "w132 "));
  typeKeys(s, "q");
  EXPECT_EQ(finish(s), 0);

  // A screen that is no terminal has no width.
  SpawnOptions p;
  p.consoleOut = false;
  Spawn t;
  spawnFunction(t, [] { return bios_screen_cols(); }, p);
  EXPECT_EQ(finish(t), 0);
}

TEST(Console, KeysAsDosDeliversThem) {
  Spawn s;
  spawnFunction(s, printKeys, {});
  ASSERT_TRUE(pumpUntil(s, [&] { return s.err.find("ready") != std::string::npos; }, 5000));
  // Enter, Backspace, Ctrl-Z, Ctrl-S, Ctrl-\, Up, F5, Ctrl+Up, a key the PC
  // has no code for (Shift+keypad 5, dropped), Del.
  typeKeys(s, "a\r\x7f\x1a\x13\x1c\x1b[A\x1b[15~\x1b[1;5A\x1b[1;2E\x1b[3~");
  ASSERT_TRUE(pumpUntil(s, [&] { return s.err.find("83 ") != std::string::npos; }, 5000)) << s.err;
  // A lone Esc, once the wait for a sequence is over.
  typeKeys(s, "\x1b");
  ASSERT_TRUE(pumpUntil(s, [&] { return s.err.find(" 27 ") != std::string::npos; }, 5000)) << s.err;
  typeKeys(s, "q");
  EXPECT_EQ(finish(s), 0);
  EXPECT_EQ(s.err, "ready 97 13 8 26 19 28 0 72 0 63 0 141 0 83 27 113 ");
}

// Typed text goes out in the board's code page when the user's locale names
// the terminal's character set (UTF-8, KOI8-R, CP1251; UTF-8 also where the
// locale is missing but its name says so), and as it stands in the C locale.
TEST(Console, TextAsTheLocaleHasIt) {
  std::string why;
  const std::string locales = testLocales(&why);
  if (locales.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    const char* locale;  // LC_ALL; "" for none, LANG then
    const char* typed;
    const char* codes;
  } cases[] = {
      {"UTF-8", "C.UTF-8", "\xd0\x96\xd0\xb6\xe2\x82\xacx", "ready 134 166 120 113 "},
      {"single-byte", "C", "\xd0\x96x", "ready 208 150 120 113 "},
      {"KOI8-R", "ru_RU.KOI8-R", "\xf6\xd6x", "ready 134 166 120 113 "},
      {"CP1251", "ru_RU.CP1251", "\xc6\xe6x", "ready 134 166 120 113 "},
      {"a missing UTF-8 locale", "", "\xd0\x96\xd0\xb6x", "ready 134 166 120 113 "},
  };
  for (const Case& c : cases) {
    Spawn s;
    spawnFunction(s, [&] {
      setenv("LOCPATH", locales.c_str(), 1);
      setenv("LC_ALL", c.locale, 1);
      unsetenv("LC_CTYPE");
      setenv("LANG", "ru_RU.UTF-8", 1);  // not among the test's locales
      return printKeys();
    }, {});
    ASSERT_TRUE(pumpUntil(s, [&] { return s.err.find("ready") != std::string::npos; }, 5000)) << c.name;
    typeKeys(s, std::string(c.typed) + "q");
    EXPECT_EQ(finish(s), 0) << c.name;
    EXPECT_EQ(s.err, c.codes) << c.name;
  }
}

TEST(Console, BreakEndsInOrder) {
  struct Case {
    const char* name;
    const char* keys;  // typed, or nullptr
    int signal;        // sent, or 0
  } cases[] = {
      {"Ctrl-C", "\x03", 0},       {"SIGTERM", nullptr, SIGTERM}, {"SIGHUP", nullptr, SIGHUP},
      {"SIGINT", nullptr, SIGINT}, {"SIGQUIT", nullptr, SIGQUIT}, {"SIGPIPE", nullptr, SIGPIPE},
  };
  for (const Case& c : cases) {
    Spawn s;
    spawnFunction(s, printKeys, {});
    ASSERT_TRUE(pumpUntil(s, [&] { return s.err.find("ready") != std::string::npos; }, 5000)) << c.name;
    // Wait till the child is in its idle wait with the terminal raw.
    pumpUntil(s, [&] { return rawNow(consoleSettings(s)); }, 5000);
    pump(s, 50);
    if (c.keys) typeKeys(s, c.keys);
    else kill(s.pid, c.signal);
    EXPECT_EQ(finish(s, 5000), 0) << c.name;
    EXPECT_EQ(s.err, "ready break ") << c.name;
    EXPECT_TRUE(cookedNow(consoleSettings(s))) << c.name;
  }
}

TEST(Console, InputThatIsNoTerminalIsTakenAsItStands) {
  SpawnOptions o;
  o.consoleIn = false;
  o.input = "ab\r\x1b[A\x7f";
  Spawn s;
  spawnFunction(s, readToTheEnd, o);
  EXPECT_EQ(finish(s), 0);
  EXPECT_EQ(s.err, "97 98 13 27 91 65 127 end ");
}

TEST(Console, IdleWaitsForSerialKeysOrTime) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  SpawnOptions o;
  o.consoleIn = false;  // an input that stays open and silent
  o.closeInput = false;
  Spawn s;
  spawnFunction(
      s,
      [&] {
        close(p[1]);
        serialFd = p[0];
        double t0 = seconds();
        pc_idle(300);
        double waited = seconds() - t0;
        fprintf(stderr, "%s ", waited >= 0.29 ? "timed" : "early");
        pc_idle(-1);  // until the serial side's descriptor has data
        fprintf(stderr, "woke ");
        return 0;
      },
      o);
  close(p[0]);
  pump(s, 600);
  EXPECT_EQ(s.err, "timed ");
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(finish(s), 0);
  EXPECT_EQ(s.err, "timed serial woke ");
  close(p[1]);
}

TEST(Console, ReadingWaitsAndEndedInputNeverSpins) {
  SpawnOptions o;
  o.consoleIn = false;
  o.closeInput = false;
  Spawn s;
  spawnFunction(
      s,
      [] {
        int c = key_read();  // waits for the key
        fprintf(stderr, "%d ", c);
        c = key_read();  // and then for the end
        fprintf(stderr, "%d ", c);
        timespec t0;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        double start = seconds();
        while (seconds() - start < 0.5) pc_idle(100);
        timespec t1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        double cpu = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
        fprintf(stderr, "%s ", cpu < 0.2 ? "resting" : "spinning");
        return key_hit();
      },
      o);
  pump(s, 200);
  EXPECT_EQ(s.err, "");
  typeKeys(s, "k");
  pump(s, 200);
  EXPECT_EQ(s.err, "107 ");
  close(s.inFd);
  s.inFd = -1;
  EXPECT_EQ(finish(s), 0);
  EXPECT_EQ(s.err, "107 -1 resting ");
}

TEST(Speaker, BellGoesToTheTerminalNeverToStandardOutput) {
  SpawnOptions o;
  o.consoleOut = false;
  Spawn s;
  spawnFunction(
      s,
      [] {
        double t0 = seconds();
        Beep(2000);
        double took = seconds() - t0;
        fprintf(stderr, "%s", took >= 0.099 ? "100ms" : "short");
        return 0;
      },
      o);
  EXPECT_EQ(finish(s), 0);
  EXPECT_EQ(s.screen, "\a");
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "100ms");
}

TEST(Speaker, SilentWithoutATerminal) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal any more
    dup2(p[1], 1);
    double t0 = seconds();
    Beep(2000);
    _exit(seconds() - t0 >= 0.099 ? 0 : 1);
  }
  close(p[1]);
  int st;
  waitpid(pid, &st, 0);
  char buf[16];
  EXPECT_EQ(read(p[0], buf, sizeof buf), 0);
  close(p[0]);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

}  // namespace
