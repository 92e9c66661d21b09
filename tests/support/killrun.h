// killrun.h — the strong tests of what a program leaves on disk: kill it at
// each system call of its run in turn, run it again, compare the folder; stop
// it at a chosen call while a second run starts beside it.
//   folderState    every entry of a folder: path, type, permission bits, bytes
//   straceMissing  why strace cannot be used here, or "" when it can
//   straceArgs     the command line that runs a program under strace
//   syscallCounts  the system calls of one run of a program, with how often each came
//   durableOrder   whether a run put a new file, then its name, on the disk before it said so
//   killTable      the whole table for one case: kill at every call, rerun, compare
//   failTable      the same with each call made to fail (EIO) instead: what each run then did
//   interleave     one run stopped at a chosen call while a second one starts
//   raceTwo        two runs at once in one folder, many times over
//   memoryTable    runs under every address-space limit near the least that suffices
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "run.h"

// In a sanitizer's build every run makes hundreds of system calls of the
// sanitizer's own and needs terabytes of address space: the tables there
// take fewer cases, and the tests of memory limits have no meaning, so they
// are not built there (#if !SANITIZED_BUILD) rather than skipped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#else
#define SANITIZED_BUILD 0
#endif
inline constexpr bool sanitizedBuild = SANITIZED_BUILD;

// One entry of a folder; a folder's own entries follow it (recursively).
struct FolderEntry {
  std::string path;   // relative to the folder
  char type;          // 'f' regular file, 'd' folder, 'l' symbolic link, 'p' FIFO, '?' other
  unsigned mode;      // permission bits
  std::string bytes;  // a file's bytes, a link's target
  bool operator==(const FolderEntry&) const = default;
};
using FolderState = std::vector<FolderEntry>;  // sorted by path
// As describe shows it, so that a failed comparison reads plainly.
std::ostream& operator<<(std::ostream& o, const FolderEntry& e);

FolderState folderState(const std::string& dir);
// A short account of a folder's state, for failure messages.
std::string describe(const FolderState& s);

// "" when strace is installed and may trace programs (ptrace is permitted);
// otherwise what stands in the way, for GTEST_SKIP.
std::string straceMissing();

// The program and arguments that run `program` with `opt.args` under strace,
// following forks, with `straceOptions` (e.g. {"-e", "inject=..."}) and its
// trace written to `log`. Sanitizers that cannot work under a tracer are told
// so through the environment added to `opt`.
struct StraceRun {
  std::string program;
  RunOptions opt;
};
StraceRun straceArgs(const std::string& program, const RunOptions& opt, const std::vector<std::string>& straceOptions,
                     const std::string& log = "/dev/null");

// Runs `program` once under strace in `dir` (with `straceOptions` too);
// returns each system call it made with the number of times it made it.
std::map<std::string, int> syscallCounts(const std::string& program, const std::string& dir, const RunOptions& opt,
                                         const std::vector<std::string>& straceOptions = {});

// Runs `program` once under strace in `dir` and reads, from the trace, how
// it put the new file that it renamed to `name` (relative to `dir`) on the
// disk: "" when its last write to that file came before an fsync of it, the
// fsync before the rename, and the rename before an fsync of the folder, and
// nothing went to standard output from the last write to that fsync (a
// power cut there would take away what the run had said was done). Otherwise what is out of
// place, and the calls of the trace that show it. A killed run leaves the
// page cache behind, so only the order of the calls shows this outside a
// machine whose disk can lose power.
std::string durableOrder(const std::string& program, const std::string& dir, const RunOptions& opt,
                         const std::string& name);

struct KillTable {
  int calls = 0;                      // calls of a clean run (all but the exec that starts it), each killed at
  int killed = 0;                     // runs that were killed where they should have been
  std::vector<std::string> failures;  // "openat #6: ..." for each rerun that did not end as a clean run
};

// For one case: `setup` fills a fresh folder. A clean run there gives the
// folder and the output expected. Then, for every system call of a clean run
// (each name, each of its invocations n), a fresh folder is set up, the
// program is killed with SIGKILL at call n of that name and run again
// plainly, and the folder and the second run's output must be exactly the
// clean run's. A few such folders are worked at a time, in threads of the
// test; `setup` must allow that. `inject` (e.g. {"-e",
// "inject=flock:error=EAGAIN:when=1"}, a folder found taken at first)
// goes to the counted run and to every killed one, to lead them down a path
// a plain run does not take; the calls it names are left out of the table
// (strace keeps one injection a call), and the plain rerun must still end
// as the clean run.
KillTable killTable(const std::string& program, const std::function<void(const TempDir&)>& setup,
                    const RunOptions& opt = {}, const std::vector<std::string>& inject = {});

// What a run did with one of its system calls made to fail.
struct FailedRun {
  std::string call;    // the call that failed, as the trace shows it ("openat(AT_FDCWD, ...) = -1 EIO (...) (INJECTED)")
  RunResult run;
  FolderState after;   // the folder after the run
};

// For one case: `setup` fills a fresh folder; for every system call of a
// clean run there (each name, each of its invocations n; not those that
// cannot fail, as getpid or exit_group) a fresh folder is set up and the
// program run with call n of that name failing with EIO (strace). `judge`
// says what is wrong with each such run ("" for nothing); the table holds
// the number of calls and, for each run found wrong, "name #n: " and what.
// A few runs at a time, in threads of the test.
KillTable failTable(const std::string& program, const std::function<void(const TempDir&)>& setup,
                    const RunOptions& opt, const std::function<std::string(const FailedRun&)>& judge);

struct Interleaving {
  bool firstStopped = false;  // the first run stopped at the call it was to stop at
  bool secondWaited = false;  // meanwhile the second was seen waiting in flock
  RunResult first, second;
};

// Starts `program` in `dir` under strace, which stops it (SIGSTOP) at call n
// of `syscall` (whose number is `number`, SYS_write for "write"); once it has
// stopped there, starts a second, plain run in the same folder and watches it
// (up to a few seconds) for waiting in flock; then lets the first go on and
// waits for both.
Interleaving interleave(const std::string& program, const std::string& dir, const RunOptions& opt,
                        const std::string& syscall, long number, int n);

// `races` times: a fresh folder filled by `setup`, two plain runs of
// `program` started in it at once. Returns an account of each race after
// which a run did not print `out` or the folder is not `expected` (it stops
// after a few of them).
std::vector<std::string> raceTwo(const std::string& program, const std::function<void(const TempDir&)>& setup,
                                 int races, const std::string& out, const FolderState& expected,
                                 const RunOptions& opt = {});

struct LimitedRun {
  long limit;         // RLIMIT_AS, bytes
  RunResult run;
  FolderState after;  // the folder after the run
};

// Finds the least address-space limit (RLIMIT_AS, to a page) under which a
// run of `program` in a folder filled by `setup` prints what a run without a
// limit prints, then runs it under each limit `pages` pages below that one,
// each in a fresh folder. Of no use in a sanitizer's build.
std::vector<LimitedRun> memoryTable(const std::string& program, const std::function<void(const TempDir&)>& setup,
                                    const RunOptions& opt = {}, int pages = 64);
