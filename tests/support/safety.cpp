/*
 * Turns the runs and tables of killrun.h into test expectations. Each function has the caller's
 * setup fill fresh folders, itself or through the table function it calls, puts the program under
 * one kind of stress and compares what came of it with what the caller expects. Some tests first
 * take or plant the lock file folderLockName themselves, so there the order of steps matters: set
 * up, lock or plant, start the program, then judge. EXPECT failures let the remaining cases go on,
 * while a failed ASSERT leaves the function, since later steps would mean nothing.
 */
#include "safety.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "standing.h"

namespace {

// "[ relgen ] " for a program's path.
std::string label(const std::string& program) {
  // A program without a slash works too: rfind gives npos, npos + 1 wraps to 0, and the whole name
  // is kept.
  return "[ " + program.substr(program.rfind('/') + 1) + " ] ";
}

// The name a process runs under, as the system shows it.
std::string procName(pid_t pid) {
  // The kernel ends this text with a line break, cut off below, and keeps at most 15 characters of
  // the name. Reading it here gives the same shortened name that another process would read.
  std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
  return name.substr(0, name.find('\n'));
}

}  // namespace

void expectKillTables(const std::string& program, const std::vector<FolderCase>& cases, const RunOptions& opt) {
  for (auto& c : cases) {
    // The first case is told by its address, so c must stay a reference into `cases`; a copy would
    // match no element and every case would be skipped in a sanitizer's build.
    if (sanitizedBuild && &c != &cases[0]) {
      std::cout << label(program) << c.name << ": left to the build without sanitizers\n";
      continue;
    }
    auto started = std::chrono::steady_clock::now();
    KillTable t = killTable(program, c.setup, opt, c.inject);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << label(program) << c.name << ": killed at " << t.killed << " of " << t.calls << " system calls in "
              << took << " s\n";
    // Guards against an empty table: with 0 calls traced, 0 killed would equal 0 calls and the
    // next check would pass having tested nothing.
    EXPECT_GT(t.calls, 10) << c.name;
    EXPECT_EQ(t.killed, t.calls) << c.name;
    for (auto& f : t.failures) ADD_FAILURE() << c.name << ": " << f;
  }
}

void expectRaces(const std::string& program, const std::function<void(const TempDir&)>& setup, int races,
                 const std::string& out, const FolderState& expected, const RunOptions& opt) {
  // Each entry raceTwo returns becomes a failure of its own, so one call can report several lost
  // races; an empty list is a pass.
  for (auto& lost : raceTwo(program, setup, races, out, expected, opt)) ADD_FAILURE() << lost;
  std::cout << label(program) << races << " races of two runs at once\n";
}

void expectSecondRunWaits(const std::string& program, const std::function<void(const TempDir&)>& setup,
                          const std::vector<WaitCase>& cases, const std::string& out, const FolderState& expected,
                          const RunOptions& opt) {
  for (auto& c : cases) {
    TempDir d;
    setup(d);
    Interleaving il = interleave(program, d.path, opt, c.syscall, c.number, c.n);
    // Without this check a case whose n-th call is not reached would prove nothing: the first run
    // would simply finish, and both outputs and the folder could still be right.
    EXPECT_TRUE(il.firstStopped) << c.when;
    EXPECT_TRUE(il.secondWaited) << c.when;
    EXPECT_EQ(il.first.out, out) << c.when;
    EXPECT_EQ(il.second.out, out) << c.when;
    FolderState got = folderState(d.path);
    EXPECT_EQ(got, expected) << c.when << ":\n" << describe(got);
  }
}

void expectLittleMemory(const std::string& program, const std::function<void(const TempDir&)>& setup,
                        const std::string& done, const FolderState& before, const FolderState& after) {
  // The program prints console bytes, so the expected message is turned into code page 866 with CR
  // LF before it is compared byte for byte.
  const std::string noMemory = crlf(cp866("Недостаточно памяти\n"));
  int noMemoryRuns = 0;
  for (auto& l : memoryTable(program, setup)) {
    std::string at = std::to_string(l.limit) + " bytes";
    // A run killed by a signal has 128 plus its number as status, so a crash by signal 11 shows as
    // 139 and fails here.
    EXPECT_LT(l.run.status, 128) << at << ": " << l.run.err;
    // A run that printed its normal output is judged by the new files and leaves the loop round
    // here; what follows, up to the check against `before`, is for runs that did not get that far.
    if (l.run.out == done) {
      EXPECT_EQ(l.after, after) << at;
      continue;
    }
    // Either no memory, or too little for the system to start the program.
    if (l.run.out == noMemory) {
      noMemoryRuns++;
      EXPECT_EQ(l.run.status, 1) << at;
      EXPECT_NE(l.run.err.find(": no memory for "), std::string::npos) << at << ": " << l.run.err;
    } else {
      EXPECT_EQ(l.run.out, "") << at;
    }
    EXPECT_EQ(l.after, before) << at;
  }
  // If all limits were either ample or too small to start the program, the loop above would pass
  // without once meeting the program's own handling of lack of memory.
  EXPECT_GT(noMemoryRuns, 0) << "no limit left the program without memory for its streams";
}

void expectSaysItWaits(const std::string& program, const std::function<void(const TempDir&)>& setup,
                       const std::string& out, const FolderState& expected, const RunOptions& opt) {
  TempDir d;
  setup(d);
  // Taken before the lock file is made, so it has no entry for it; that is why the entry is
  // removed from `meanwhile` before the two are compared.
  FolderState fresh0 = folderState(d.path);
  // O_EXCL makes this fail if the setup already left a lock file, and O_CLOEXEC keeps the program
  // started below from inheriting the descriptor that bears the lock.
  int folder = open(d.file(folderLockName).c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  RunOptions o = opt;
  // A run that does not go on after the lock is given back is killed after 60 seconds and fails by
  // its status, instead of hanging the test.
  o.timeout = 60;
  std::vector<Running> runs{startProgram(program, d.path, o)};
  // Named by the process that holds the lock, as the system tells it.
  const std::string said = program.substr(program.rfind('/') + 1) + ": waiting for another run in this folder (held by " +
                           procName(getpid()) + ", pid " + std::to_string(getpid()) + ")\n";
  // What it says before it waits, read here; the rest as waitPrograms reads it.
  std::string err = firstErrLine(runs[0], 20);
  // Still waiting: nothing of the folder changed yet. The lock is given
  // back as a killed holder leaves it, its file still there.
  FolderState meanwhile = folderState(d.path);
  meanwhile.erase(std::remove_if(meanwhile.begin(), meanwhile.end(),
                                 [](const FolderEntry& e) { return e.path == folderLockName; }),
                  meanwhile.end());
  // Must come after `meanwhile` is taken: once unlocked, the run may change the folder at any
  // moment.
  flock(folder, LOCK_UN);
  close(folder);
  RunResult r = waitPrograms(runs)[0];
  // Both parts together are all of standard error, so a notice said twice, or any further line,
  // fails as well.
  EXPECT_EQ(err + r.err, said);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(folderState(d.path), expected);
  EXPECT_EQ(meanwhile, fresh0) << "the run changed the folder before it was its own";
}

void expectReadersCannotHoldItUp(const std::string& program, const std::function<void(const TempDir&)>& setup,
                                 const std::string& out, const FolderState& expected, const RunOptions& opt) {
  TempDir d;
  setup(d);
  // Lets the other user enter and read the folder but not create files in it, which is what should
  // keep the lock file out of its reach.
  ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // Every way a reader of the folder has to take it, held until killed.
    gid_t groups[] = {runnerUid};
    // The order counts: the groups and the group id are changed while the process is still root,
    // because giving up the user id takes away the right to change them.
    if (setgroups(1, groups) != 0 || setresgid(runnerUid, runnerUid, runnerUid) != 0 ||
        setresuid(runnerUid, runnerUid, runnerUid) != 0)
      _exit(2);
    int folder = open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
    int lock = open(d.file(folderLockName).c_str(), O_RDONLY | O_CREAT, 0644);
    // The byte tells the parent how far the reader got: '-' for no lock, 'f' for the folder's own,
    // and 'L', which replaces either, for the lock file.
    char held = folder >= 0 && flock(folder, LOCK_EX) == 0 ? 'f' : '-';
    if (lock >= 0 && flock(lock, LOCK_EX) == 0) held = 'L';
    if (write(report[1], &held, 1) != 1) _exit(3);
    // A flock lasts as long as its open descriptor, so the reader must stay alive with both until
    // the parent kills it.
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a reader that exits early makes the read below
  // return 0 instead of blocking for good. The read also holds the program back until the reader
  // has its locks.
  close(report[1]);
  char held = 0;
  EXPECT_EQ(read(report[0], &held, 1), 1);
  close(report[0]);
  EXPECT_EQ(held, 'f') << "the reader holds the folder as the runs once took it ('f'), and no lock file ('L')";
  RunOptions o = opt;
  // Turns being held up into a failure: a run that waits for the reader is killed after 20 seconds
  // and ends with status 137, not 0.
  o.timeout = 20;
  RunResult r = runProgram(program, d.path, o);
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(r.status, 0) << "held up by a user who may only read the folder";
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folderState(d.path), expected);
}

void expectForeignLockFileIsNamed(const std::string& program, const std::function<void(const TempDir&)>& setup,
                                  const std::string& target, const std::string& out, const RunOptions& opt) {
  const std::string name = program.substr(program.rfind('/') + 1) + ": " + target + ": ";
  const std::string owner = "uid " + std::to_string(ownerUid) + "'s";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;  // at the lock file's path
    std::string reason;
  } cases[] = {
      {"mode 0000", [](const std::string& p) { writeFile(p, ""), chmod(p.c_str(), 0); },
       "Permission denied (its lock file .exchtools.lock is " + owner + ", mode 0000, which this run may not open)"},
      {"a symbolic link", [](const std::string& p) { ASSERT_EQ(symlink("/etc/passwd", p.c_str()), 0); },
       "Too many levels of symbolic links (its lock file .exchtools.lock is a symbolic link, " + owner +
           ", which no run follows)"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "File exists (its lock file .exchtools.lock is " + owner + " FIFO, not a file)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    setup(d);
    // The files go to the user the program runs as, before the lock file is planted, so that the
    // planted file is the one entry with a foreign owner.
    for (const FolderEntry& e : folderState(d.path)) ASSERT_EQ(lchown(d.file(e.path).c_str(), runnerUid, runnerUid), 0);
    ASSERT_EQ(chmod(d.path.c_str(), 01777), 0);
    c.plant(d.file(folderLockName));
    // lchown and not chown: for the symbolic link, chown would follow it and change the owner of
    // /etc/passwd itself.
    ASSERT_EQ(lchown(d.file(folderLockName).c_str(), ownerUid, ownerUid), 0);
    FolderState before = folderState(d.path);
    RunOptions o = opt;
    o.uid = runnerUid;
    // Opening a FIFO can block until its other end is opened, so a run that hangs on it is killed
    // and fails by its status.
    o.timeout = 20;
    RunResult r = runProgram(program, d.path, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, name + c.reason + "\n");
    EXPECT_EQ(folderState(d.path), before);
  }
}

void expectEveryFailureSaysWhy(const std::string& program, const std::vector<FolderCase>& cases,
                               const std::string& target, const std::string& newText, bool newTextOnFailure,
                               const RunOptions& opt) {
  const std::string name = program.substr(program.rfind('/') + 1) + ": ";
  for (auto& c : cases) {
    TempDir fresh;
    c.setup(fresh);
    const FolderState before = folderState(fresh.path);
    // The target's text in a folder state. The two bracketed answers stand in for a text, so a
    // target missing both before and after compares as unchanged.
    auto textOf = [&](const FolderState& s) -> std::string {
      for (const FolderEntry& e : s)
        if (e.path == target) return e.type == 'f' ? e.bytes : "(not a file)";
      return "(none)";
    };
    const std::string oldText = textOf(before);
    // What a plain run says, for the reasons a failed call must not bring.
    TempDir plainDir;
    // A folder of its own, since the plain run changes what it works on.
    c.setup(plainDir);
    const RunResult plain = runProgram(program, plainDir.path, opt);
    // Judges one run with a failed call: an empty string accepts it, any other text is the
    // complaint. The checks run from the general to the particular, and later ones rely on earlier
    // returns.
    auto judge = [&](const FailedRun& f) -> std::string {
      const RunResult& r = f.run;
      if (f.call.empty()) return "";  // that run made fewer calls of the name
      if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) return "";
      if (r.status != 0 && r.status != 1) return "ended with status " + std::to_string(r.status);
      if (r.err.find("Success") != std::string::npos) return "a reason that says what did not fail";
      // Steps from line to line. The test for a missing line break must stay inside the loop: npos
      // + 1 is 0, and the walk would start again from the top without end.
      for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1) {
        if (r.err.compare(at, name.size(), name) != 0) return "a line on standard error that is no reason line";
        if (r.err.find('\n', at) == std::string::npos) return "standard error not ended by a line break";
      }
      // What of the old file's standing a run that went on says it lost
      // must be what the failed call could take: not an owner lost to a
      // failed fstat.
      std::string callName = f.call.substr(0, f.call.find('('));
      // For example "1234 fchown(5, 0, 0)" was cut at the bracket to "1234 fchown", and this
      // leaves "fchown".
      callName.erase(0, callName.find_first_not_of("0123456789 "));  // strace's pid
      static const struct {
        const char* said;
        std::vector<std::string> calls;
      } losses[] = {{"owner not kept", {"fchown"}},
                    {"group not kept", {"fchown"}},
                    {"ACL not kept", {"listxattr", "getxattr", "fsetxattr", "fremovexattr"}},
                    {"extended attributes not kept", {"listxattr", "getxattr", "fsetxattr", "fremovexattr"}},
                    {"permission bits not kept", {"fchmod"}}};
      for (const auto& l : losses)
        if (r.err.find(l.said) != std::string::npos &&
            std::find(l.calls.begin(), l.calls.end(), callName) == l.calls.end())
          return "\"" + std::string(l.said) + "\" said when " + callName + " failed";
      std::string now = textOf(f.after);
      if (r.status == 0) return now == newText ? "" : "status 0 and " + target + " without the new text: " + now;
      // Status 0 has returned above, so from here on the run ended with 1. Silence is accepted
      // where the failed call was the write of the reason itself.
      if (r.err.empty() && f.call.find("write(2,") == std::string::npos) return "status 1 and no reason said";
      // Nor a rule of who may do what, for a call that failed with EIO.
      for (const char* rule : {"does not let", "this run may not", "only root"})
        if (r.err.find(std::string(strerror(EIO)) + " (") != std::string::npos && r.err.find(rule) != std::string::npos)
          return "\"" + std::string(rule) + "\" said when " + callName + " failed: " + r.err;
      // Nor a file in the way (EEXIST) that a plain run does not find: one
      // that a failed call made it think was not there, or could not take.
      if (r.err.find(strerror(EEXIST)) != std::string::npos && plain.err.find(strerror(EEXIST)) == std::string::npos)
        return std::string("\"") + strerror(EEXIST) + "\" said when " + callName + " failed: " + r.err;
      if (r.out.find("O.K.") != std::string::npos) return "O.K. and status 1";
      if (now == oldText || (newTextOnFailure && now == newText)) return "";
      // A message that standard output did not take fails the run on its
      // own: the new text stays, and standard error says only that was lost.
      if (f.call.find("write(1,") != std::string::npos && now == newText &&
          r.err.find("only the message was lost") != std::string::npos)
        return "";
      return "status 1 and " + target + " neither its old text nor the new one: " + now;
    };
    auto started = std::chrono::steady_clock::now();
    KillTable t = failTable(program, c.setup, opt, judge);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << label(program) << c.name << ": each of " << t.calls << " calls made to fail, " << took << " s\n";
    EXPECT_GT(t.calls, 10) << c.name;
    for (const std::string& f : t.failures) ADD_FAILURE() << c.name << ": " << f;
  }
}

void expectDurableOrder(const std::string& program, const std::vector<FolderCase>& cases, const std::string& name,
                        const RunOptions& opt) {
  for (auto& c : cases) {
    TempDir d;
    c.setup(d);
    // An empty text means the order held; otherwise it says what was out of order and is shown by
    // the failed comparison.
    std::string fault = durableOrder(program, d.path, opt, name);
    EXPECT_EQ(fault, "") << c.name;
  }
}
