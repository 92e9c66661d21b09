// safety.h — the strong tests of killrun.h as a test's expectations, the same
// for every program that writes files: a test gives its program and its
// cases, these check them and report each failure by its case.
//   FolderCase            a case: its name and what a fresh folder holds
//   expectKillTables      killed at every system call, then run again: as a clean run
//   expectRaces           two runs at once, many times over: nothing lost
//   WaitCase              a call at which a first run is stopped
//   expectSecondRunWaits  a second run waits while the first holds the folder
//   expectLittleMemory    under every address-space limit near the least: all or nothing
//   expectSaysItWaits     a run that finds the folder taken says so once, waits, then works
//   expectReadersCannotHoldItUp   a user who may only read the folder cannot make a run wait
//   expectForeignLockFileIsNamed  a lock file another user planted: refused, the file named with owner and mode
//   expectEveryFailureSaysWhy     each system call made to fail in turn: a reason that says what failed, the file whole
//   expectDurableOrder    write, fsync, rename, fsync of the folder, then done
// A test that needs strace skips first, when straceMissing() says why.
#pragma once

#include <functional>
#include <string>
#include <sys/syscall.h>
#include <vector>

#include "killrun.h"
#include "run.h"

// The file whose flock is a run's hold on its folder, there while a run
// holds it (and after a run that was killed).
inline const std::string folderLockName = ".exchtools.lock";

struct FolderCase {
  const char* name;
  std::function<void(const TempDir&)> setup;  // fills a fresh folder; may run in threads at once
  std::vector<std::string> inject = {};       // strace options for every traced run of the case (killTable)
};

// The kill table of each case (killTable): more than ten system calls, the
// run killed at each, and every rerun ending as a clean run. Prints a line a
// case, with the calls covered and the time taken. In a sanitizer's build
// only the first case runs (each run there makes hundreds of calls of the
// sanitizer's own).
void expectKillTables(const std::string& program, const std::vector<FolderCase>& cases, const RunOptions& opt = {});

// `races` races of two runs at once (raceTwo), each printing `out` and
// leaving `expected`. Prints how many were run.
void expectRaces(const std::string& program, const std::function<void(const TempDir&)>& setup, int races,
                 const std::string& out, const FolderState& expected, const RunOptions& opt = {});

struct WaitCase {
  const char* syscall;  // strace's name of the call
  long number;          // its number (SYS_write for "write")
  int n;                // the first run stops at the n-th of them
  const char* when;     // what the run does there, to name the case
};

// The calls that unlink(), link() and rename() make here, for the cases: a
// system that has only their *at forms (arm64) makes those.
struct SysCall {
  const char* name;
  long number;
};
#ifdef SYS_unlink
inline constexpr SysCall unlinkCall{"unlink", SYS_unlink}, linkCall{"link", SYS_link}, renameCall{"rename", SYS_rename};
#else
inline constexpr SysCall unlinkCall{"unlinkat", SYS_unlinkat}, linkCall{"linkat", SYS_linkat},
    renameCall{"renameat", SYS_renameat};
#endif

// For each case, in a folder filled by `setup`: a first run stopped at the
// call while a second one starts (interleave); the second must wait, both
// print `out`, and the folder end as `expected`.
void expectSecondRunWaits(const std::string& program, const std::function<void(const TempDir&)>& setup,
                          const std::vector<WaitCase>& cases, const std::string& out, const FolderState& expected,
                          const RunOptions& opt = {});

// Under each address-space limit of memoryTable, a run in a folder filled
// by `setup` ends either as a run without a limit does (printing `done`,
// leaving `after`) or with the old files (`before`) and the message of no
// memory, or nothing where the system cannot even start it; never killed by
// a signal. Some limit must give the message. Of no use in a sanitizer's
// build (the test skips there).
void expectLittleMemory(const std::string& program, const std::function<void(const TempDir&)>& setup,
                        const std::string& done, const FolderState& before, const FolderState& after);

// The folder, filled by `setup`, locked by the test (as another run would:
// a flock on its lock file) while a run starts: the run says once on
// standard error "<program>: waiting for another run in this folder (held
// by <the test>, pid <its pid>)", waits, and
// once the lock is given back prints `out` and leaves `expected`.
void expectSaysItWaits(const std::string& program, const std::function<void(const TempDir&)>& setup,
                       const std::string& out, const FolderState& expected, const RunOptions& opt = {});

// The folder, filled by `setup`, made 0755 (root's): runnerUid, who may read
// it but not write it, takes a flock on the folder and tries to make and
// lock the lock file, and holds what it got while a run starts: the run
// does not wait, prints `out` and nothing on standard error, and leaves
// `expected`. The test must be root (otherUsersMissing).
void expectReadersCannotHoldItUp(const std::string& program, const std::function<void(const TempDir&)>& setup,
                                 const std::string& out, const FolderState& expected, const RunOptions& opt = {});
// In a folder with the sticky bit, filled by `setup` and each file of it
// given to runnerUid, another user (ownerUid) has planted the lock file: one
// of mode 0000, a symbolic link, a FIFO. A run as runnerUid is refused,
// prints `out`, and its reason line for `target` names that file, its owner
// and its mode (not a rule of the folder's); nothing in the folder changes.
// The test must be root (otherUsersMissing).
void expectForeignLockFileIsNamed(const std::string& program, const std::function<void(const TempDir&)>& setup,
                                  const std::string& target, const std::string& out, const RunOptions& opt = {});

// Each case's fail table (failTable): every run with one of its system calls
// failing either ends with status 0 and `target` holding `newText`, or with
// status 1, its reason on standard error ("program: ..." lines; none only
// when what failed was writing that line), never "Success" (an errno 0),
// no O.K. on standard output, and `target` holding its old text (as the
// case's folder had it; none if it had none) or, where `newTextOnFailure`,
// the new text whole. A failure of the dynamic loader, before the program
// runs, counts as nothing. Prints a line a case.
void expectEveryFailureSaysWhy(const std::string& program, const std::vector<FolderCase>& cases,
                               const std::string& target, const std::string& newText, bool newTextOnFailure = false,
                               const RunOptions& opt = {});

// For each case, a run in a folder filled by its setup puts the new file,
// and then its name `name`, on the disk before it says it is done
// (durableOrder).
void expectDurableOrder(const std::string& program, const std::vector<FolderCase>& cases, const std::string& name,
                        const RunOptions& opt = {});
