/*
 * Reads and sets a file's owner, mode and extended attributes, and tests that a program's
 * temporary file stays closed to other users while it is made. The window test records the
 * target's standing, forks a racer that drops to another user and reports over a pipe, then runs
 * the program under strace with slowed calls and compares the standing again. It needs root, and
 * otherUsersMissing gives the reason for a test to skip where that or a reachable path is lacking.
 */
#include "standing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "killrun.h"
#include "run.h"

std::ostream& operator<<(std::ostream& o, const Standing& s) {
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", s.mode);
  o << "uid " << s.uid << " gid " << s.gid << " mode " << mode;
  for (auto& [name, value] : s.attributes) o << " " << name << " (" << value.size() << " bytes)";
  return o;
}

// Describes a symbolic link itself, not its target. A path lstat cannot read gives zeros and no
// attributes, not an error.
Standing standingOf(const std::string& path) {
  struct stat st;
  Standing s{0, 0, 0, {}};
  if (lstat(path.c_str(), &st) != 0) return s;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.mode = st.st_mode & 07777;
  char names[65536], value[65536];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  // The names lie one after another, each ended by a zero byte: "user.a" and "user.b" make n = 14,
  // and p moves on by 7 each time. A failed listing (n below 0) skips the loop.
  for (const char* p = names; n > 0 && p < names + n; p += std::string(p).size() + 1) {
    ssize_t len = lgetxattr(path.c_str(), p, value, sizeof value);
    if (len >= 0) s.attributes[p] = std::string(value, static_cast<size_t>(len));
  }
  return s;
}

// Numbers go in low byte first. After the 4 byte version each entry takes 8 bytes: tag 0x02, perm
// 6, id 1000 becomes 02 00 06 00 e8 03 00 00. Tags other than 0x02 and 0x08 get ffffffff in place
// of their id.
std::string aclBytes(const std::vector<AclEntry>& entries) {
  auto put = [](std::string& b, unsigned v, int bytes) {
    for (int i = 0; i < bytes; i++) b += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string b;
  put(b, 2, 4);  // the version of the system's form
  for (auto& e : entries) {
    put(b, e.tag, 2);
    put(b, e.perm, 2);
    put(b, e.tag == 0x02 || e.tag == 0x08 ? e.id : 0xffffffffu, 4);
  }
  return b;
}

bool setAttribute(const std::string& path, const std::string& name, const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::string otherUsersMissing(const std::string& program) {
  if (geteuid() != 0) return "only root can run the programs as other users (the CI runs as root)";
  TempDir d;
  std::string parent = d.path.substr(0, d.path.rfind('/'));
  const std::string run = reachableProgram(program);
  // The rights are given up in a child, so the test process stays root.
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    gid_t groups[] = {runnerUid};
    // access() judges by the real user id, which setuid changes too when root calls it, so the
    // answers are the other user's.
    bool reaches = setgroups(1, groups) == 0 && setgid(runnerUid) == 0 && setuid(runnerUid) == 0 &&
                   access(run.c_str(), X_OK) == 0 && access(parent.c_str(), W_OK | X_OK) == 0;
    // _exit skips destructors and exit handlers, so the child does not remove folders that the
    // parent still uses.
    _exit(reaches ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return "";
  return "another user cannot reach " + run + " or " + parent + " (a folder of root's alone on the way)";
}

namespace {

// A member of the team, not the file's owner nor in its group, trying to
// open `tmp` (for reading, then writing) until it is killed: it writes 'r'
// or 'w' to `report` if it ever gets in. Before that it checks that the old
// file keeps it out ('!' if not) and writes 'g'.
[[noreturn]] void racer(const std::string& old, const std::string& tmp, int report) {
  gid_t groups[] = {teamGid};
  if (setgroups(1, groups) != 0 || setresgid(runnerUid, runnerUid, runnerUid) != 0 ||
      setresuid(runnerUid, runnerUid, runnerUid) != 0)
    _exit(2);
  char said = access(old.c_str(), R_OK) == 0 || access(old.c_str(), W_OK) == 0 ? '!' : 'g';
  if (write(report, &said, 1) != 1 || said == '!') _exit(3);
  for (;;) {
    for (int how : {O_RDONLY, O_WRONLY}) {
      int fd = open(tmp.c_str(), how | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        char got = how == O_RDONLY ? 'r' : 'w';
        if (write(report, &got, 1) != 1) _exit(4);
        _exit(0);
      }
    }
    usleep(200);
  }
}

}  // namespace

void expectTemporaryShutToOthers(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& target, const std::vector<WindowCase>& cases) {
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    c.setup(d);
    Standing before = standingOf(d.file(target));
    std::string oldText = readFile(d.file(target));
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      racer(d.file(target), d.file(target + ".tmp"), report[1]);
    }
    // Lets the read below see the end of the pipe if the racer exits without reporting. Waiting
    // for its byte also makes sure it has changed user before the program starts.
    close(report[1]);
    char ready = 0;
    ASSERT_EQ(read(report[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'g') << "the old file lets the other user in: no case";
    RunOptions o;
    o.args = args;
    o.timeout = 60;
    // Each call that gives the temporary its standing waits a while before
    // it is made: the window, if there is one, stands wide open.
    StraceRun s = straceArgs(program, o, {"-e", "inject=fchown,fsetxattr,fremovexattr,fchmod:delay_enter=300000"});
    RunResult r = runProgram(s.program, d.path, s.opt);
    // The racer is ended before the pipe is read, so whatever it reported is already there. It
    // tries about every 200 microseconds, and a delay of 300000 gives it up to 1500 rounds.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    char got = 0;
    fcntl(report[0], F_SETFL, O_NONBLOCK);
    if (read(report[0], &got, 1) != 1) got = 0;
    close(report[0]);
    EXPECT_EQ(got, 0) << "another user opened the temporary file "
                      << (got == 'r' ? "for reading" : "for writing") << " while the run made it";
    EXPECT_EQ(r.status, 0) << r.err;
    // A run that left the target alone may have made no temporary file at all, and the racer's
    // silence would prove nothing.
    EXPECT_NE(readFile(d.file(target)), oldText) << "not rewritten: " << r.out << r.err;
    EXPECT_EQ(standingOf(d.file(target)), before);
  }
}
