// run.h — what the end-to-end tests need to run the programs as a user does.
//   suiteBin     path of a built program of the suite
//   TempDir      a fresh folder for one test, removed with all it holds
//   runProgram   run a program in a folder: what it printed, its exit status
//   runTogether  run several programs at once in one folder
//   startProgram / waitPrograms   the same in two steps, for a test that acts meanwhile
//   firstErrLine  the first line a started program says on standard error
//   readFile / writeFile / fileExists / fileMode / fileSize / setDate / dateOf   bytes and state on disk
//   cp866 / inCharset / crlf  expected texts: console bytes, another set's, DOS line ends
//   testConfigHome  the configuration folder every program a test runs is given
//   reachableProgram  a program of the build as another user can run it, wherever the build is
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

std::string suiteBin(const std::string& name);

// An empty folder of this test process's own, made at the first call and
// removed at its end. Every program the harnesses start gets it as
// XDG_CONFIG_HOME unless the test gives its own (Wine's programs have the
// APPDATA of the test's own Wine prefix, wine.h), so that no test
// reads the tables of ports a developer keeps (~/.config/exchtools/ports),
// which could point it at a real adapter.
std::string testConfigHome();

// For a run as another user (RunOptions::uid, SpawnOptions::uid, setpriv):
// a program of the build (under suiteBin's folder) copied once into a
// folder of this test process's own that every user may enter, removed at
// its end; any other path as it is. A build in a folder that other users
// cannot enter (a 0700 home, a mktemp -d) is out of their reach, and the
// test would fail or skip for where the checkout is. The copy keeps the
// program's name, so its reason lines name it as the build's does.
// runProgram, startProgram, straceArgs and spawn take it themselves for a
// run with a uid.
std::string reachableProgram(const std::string& program);

struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// A program runs as from a user's shell: every signal with its default
// disposition and none blocked, whatever the test process has set, in a
// process group of its own.
struct RunOptions {
  std::vector<std::string> args;  // after the program's name
  std::string input;              // what standard input holds
  long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes, as ulimit -f sets it; -1: none
  long addressSpaceLimit = -1;    // RLIMIT_AS in bytes; -1: none
  std::vector<std::string> env;   // NAME=value, added to the environment (XDG_CONFIG_HOME: testConfigHome())
  int umask = -1;                 // the umask it starts with; -1: the test's
  double timeout = 0;             // seconds after which it is killed (SIGKILL), with all it started; 0: never
  int uid = -1;                   // the user it runs as (the test must be root); -1: the test's
  std::vector<gid_t> groups;      // with uid: its group (the first) and supplementary groups
  std::vector<int> closed;        // standard descriptors (0, 1, 2) it starts without
};

struct RunResult {
  int status;       // exit status, or 128 + signal number if killed
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
};

// Runs `program` (a path) in folder `dir` and waits for it to end.
RunResult runProgram(const std::string& program, const std::string& dir, const RunOptions& opt = {});

// Starts every program of `programs` (paths) in folder `dir` at once, then
// waits for all of them; the results in the same order.
std::vector<RunResult> runTogether(const std::vector<std::string>& programs, const std::string& dir,
                                   const RunOptions& opt = {});

// A program started and not yet waited for.
struct Running {
  pid_t pid;
  int in, out, err;   // the test's ends of its standard streams; -1 once closed
  std::string input;  // what is still to be fed to it starts at `sent`
  size_t sent;
  double deadline;    // CLOCK_MONOTONIC seconds at which it is killed; 0: never
};
Running startProgram(const std::string& program, const std::string& dir, const RunOptions& opt = {});
// Feeds each its input, collects what it prints, waits for its end.
std::vector<RunResult> waitPrograms(std::vector<Running>& running);
// What a started program says on standard error up to the end of its first
// line, read as it comes for at most `seconds`; the rest is waitPrograms'.
std::string firstErrLine(Running& running, double seconds);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
mode_t fileMode(const std::string& path);  // permission bits
unsigned long long fileSize(const std::string& path);
// A file's access and modification time set to `seconds` since 1970, and its
// modification time read back; both throw where the system cannot (a
// 32-bit time_t, a file system without such dates).
void setDate(const std::string& path, long long seconds);
long long dateOf(const std::string& path);

// The code page 866 bytes of a UTF-8 text (the console's bytes of a message).
std::string cp866(const std::string& utf8);
// The same text in another character set (iconv's name: "KOI8-R", "CP1251").
std::string inCharset(const std::string& utf8, const char* charset);
// The text with every "\n" as CR LF, as a DOS text stream writes it.
std::string crlf(const std::string& text);
