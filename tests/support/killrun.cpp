#include "killrun.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// Walks the tree without following links: lstat describes a link itself, and the iterator does not
// descend into linked folders. Only regular files are opened, since reading a FIFO could block for
// want of a writer.
FolderState folderState(const std::string& dir) {
  FolderState s;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::string path = e.path().string();
    struct stat st;
    // An entry that vanished between the listing and this call is left out.
    if (lstat(path.c_str(), &st) != 0) continue;
    FolderEntry f{e.path().lexically_relative(dir).string(), '?', static_cast<unsigned>(st.st_mode & 07777), ""};
    if (S_ISREG(st.st_mode)) f.type = 'f', f.bytes = readFile(path);
    else if (S_ISDIR(st.st_mode)) f.type = 'd';
    else if (S_ISLNK(st.st_mode)) f.type = 'l', f.bytes = fs::read_symlink(e.path()).string();
    else if (S_ISFIFO(st.st_mode)) f.type = 'p';
    s.push_back(f);
  }
  // The iterator's order is unspecified, while two states compare element by element, so equal
  // folders need one fixed order.
  std::sort(s.begin(), s.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.path < b.path; });
  return s;
}

namespace {

// Shows at most the first 24 bytes, with the full size beside them: a file of 30 bytes gives "30
// bytes", 24 of them and "...".
std::string entryText(const FolderEntry& e) {
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", e.mode);
  return e.path + " (" + e.type + " " + mode + ", " + std::to_string(e.bytes.size()) + " bytes: \"" +
         e.bytes.substr(0, 24) + (e.bytes.size() > 24 ? "...\")" : "\")");
}

}  // namespace

std::string describe(const FolderState& s) {
  std::string d;
  for (auto& e : s) d += "  " + entryText(e) + "\n";
  return d.empty() ? "  (empty)\n" : d;
}

std::ostream& operator<<(std::ostream& o, const FolderEntry& e) { return o << entryText(e); }

namespace {

// Tries each PATH folder in turn and returns "" when none has an executable strace. With
// "/usr/bin:/bin" the first colon is at 8, so "/usr/bin/strace" is tried, then from 9 on
// "/bin/strace".
std::string straceProgram() {
  const char* path = getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  size_t from = 0;
  for (;;) {
    size_t to = dirs.find(':', from);
    std::string candidate = dirs.substr(from, to == std::string::npos ? std::string::npos : to - from) + "/strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (to == std::string::npos) return "";
    from = to + 1;
  }
}

}  // namespace

std::string straceMissing() {
  std::string strace = straceProgram();
  if (strace.empty()) return "strace is not installed (Debian: apt-get install strace)";
  // Finding the binary is not enough, as a container may forbid ptrace; only tracing a trivial
  // program shows that it works.
  TempDir d;
  RunOptions o;
  o.args = {"-f", "-qq", "-o", "/dev/null", "--", "/bin/true"};
  RunResult r = runProgram(strace, d.path, o);
  if (r.status != 0) return "strace cannot trace programs here (is ptrace permitted?): " + r.err;
  return "";
}

StraceRun straceArgs(const std::string& program, const RunOptions& opt, const std::vector<std::string>& straceOptions,
                     const std::string& log) {
  StraceRun s{straceProgram(), opt};
  s.opt.args = {"-f", "-qq", "-o", log};
  s.opt.args.insert(s.opt.args.end(), straceOptions.begin(), straceOptions.end());
  s.opt.args.push_back("--");
  // strace runs as the run's user, and so must reach the program it starts.
  s.opt.args.push_back(opt.uid >= 0 ? reachableProgram(program) : program);
  s.opt.args.insert(s.opt.args.end(), opt.args.begin(), opt.args.end());
  // LeakSanitizer stops the program's threads with ptrace at the exit, which
  // a traced program cannot have done to it.
  const char* asan = getenv("ASAN_OPTIONS");
  s.opt.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                      "detect_leaks=0");
  return s;
}

std::map<std::string, int> syscallCounts(const std::string& program, const std::string& dir, const RunOptions& opt,
                                         const std::vector<std::string>& straceOptions) {
  // The log has a folder of its own, as a file in `dir` would show up when killTable compares that
  // folder.
  TempDir logDir;
  std::string log = logDir.file("trace");
  StraceRun s = straceArgs(program, opt, straceOptions, log);
  runProgram(s.program, dir, s.opt);
  std::map<std::string, int> counts;
  std::string text = readFile(log);
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    from = end + 1;
    // "1234  openat(AT_FDCWD, ...) = 3"; "+++ exited ..." and "--- SIG... ---" are no calls.
    size_t at = 0;
    while (at < line.size() && (isdigit(static_cast<unsigned char>(line[at])) || line[at] == ' ')) at++;
    size_t name = at;
    while (at < line.size() && (isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) at++;
    // A name counts only when "(" follows it directly. A call that strace splits in two is thus
    // counted once, at its "unfinished" line: the later "<... read resumed>" starts with "<" and
    // yields no name.
    if (at > name && at < line.size() && line[at] == '(') counts[line.substr(name, at - name)]++;
  }
  return counts;
}

namespace {

// One call of a trace of `strace -y`: its name, the paths it names (an fd's
// path as -y shows it, a quoted path made absolute) and whether it worked.
struct TracedCall {
  std::string line;
  std::string name;
  std::vector<std::string> paths;
  int fd = -1;  // the first argument, if it is a descriptor
  bool ok = false;
};

TracedCall tracedCall(const std::string& line, const std::string& cwd) {
  TracedCall c{line, "", {}, -1, false};
  size_t at = 0;
  while (at < line.size() && (isdigit(static_cast<unsigned char>(line[at])) || line[at] == ' ')) at++;
  size_t name = at;
  while (at < line.size() && (isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) at++;
  if (at == name || at >= line.size() || line[at] != '(') return c;
  c.name = line.substr(name, at - name);
  size_t args = at + 1;
  if (isdigit(static_cast<unsigned char>(line[args]))) c.fd = std::stoi(line.substr(args));
  // "...) = 0", the result aligned with blanks as strace pleases.
  size_t equals = line.rfind(" = ");
  size_t result = equals == std::string::npos ? equals : line.rfind(')', equals);
  if (result == std::string::npos) return c;
  c.ok = line.compare(equals + 3, 2, "-1") != 0;
  // Descriptors as "3</path>", paths as "\"path\"", up to the result; a
  // relative path is relative to the folder named just before it (renameat's
  // descriptor), or else to `cwd`. (A write's bytes come out as a path: only
  // the first path of a write is its own.)
  size_t folderEnd = std::string::npos;  // where the last descriptor's path ended
  for (size_t i = args; i < result; i++) {
    if (line[i] == '<' && i > args && isdigit(static_cast<unsigned char>(line[i - 1]))) {
      size_t end = line.find('>', i);
      if (end == std::string::npos || end > result) break;
      c.paths.push_back(line.substr(i + 1, end - i - 1));
      folderEnd = end;
      i = end;
    } else if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos || end > result) break;
      std::string p = line.substr(i + 1, end - i - 1);
      bool atFolder = c.name.rfind("renameat", 0) == 0 && folderEnd != std::string::npos && folderEnd + 3 == i;
      if (!p.empty() && p[0] != '/' && atFolder) {
        p = c.paths.back() + "/" + p;
        c.paths.pop_back();
      } else if (!p.empty() && p[0] != '/') {
        p = cwd + "/" + p;
      }
      c.paths.push_back(p);
      i = end;
    }
  }
  return c;
}

}  // namespace

std::string durableOrder(const std::string& program, const std::string& dir, const RunOptions& opt,
                         const std::string& name) {
  TempDir logDir;
  std::string log = logDir.file("trace");
  StraceRun s = straceArgs(program, opt,
                           {"-y", "-e", "trace=write,writev,pwrite64,fsync,fdatasync,rename,renameat,renameat2"}, log);
  runProgram(s.program, dir, s.opt);
  std::string folder = fs::canonical(dir).string();
  std::string target = (fs::path(folder) / name).lexically_normal().string();
  std::vector<TracedCall> calls;
  std::string text = readFile(log);
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    TracedCall c = tracedCall(text.substr(from, end - from), folder);
    if (!c.name.empty()) calls.push_back(c);
    from = end + 1;
  }
  auto shown = [&](size_t from, size_t to) {
    std::string t;
    for (size_t i = from; i < to && i < calls.size(); i++) t += "  " + calls[i].line + "\n";
    return t;
  };
  auto isSync = [](const TracedCall& c) { return c.ok && (c.name == "fsync" || c.name == "fdatasync"); };
  size_t rename = calls.size();
  for (size_t i = 0; i < calls.size(); i++)
    if (calls[i].ok && calls[i].name.rfind("rename", 0) == 0 && calls[i].paths.size() == 2 &&
        calls[i].paths[1] == target)
      rename = i;
  if (rename == calls.size()) return "no rename to " + target + " in the trace:\n" + shown(0, calls.size());
  const std::string temporary = calls[rename].paths[0];
  size_t lastWrite = calls.size();
  for (size_t i = 0; i < rename; i++)
    if (calls[i].ok && calls[i].name.find("write") != std::string::npos && !calls[i].paths.empty() &&
        calls[i].paths[0] == temporary)
      lastWrite = i;
  if (lastWrite == calls.size()) return "nothing written to " + temporary + " before its rename:\n" + shown(0, rename + 1);
  size_t synced = rename;
  for (size_t i = lastWrite + 1; i < rename; i++)
    if (isSync(calls[i]) && !calls[i].paths.empty() && calls[i].paths[0] == temporary) synced = i;
  if (synced == rename)
    return "no fsync of " + temporary + " between its last write and its rename:\n" + shown(lastWrite, rename + 1);
  const std::string targetFolder = fs::path(target).parent_path().string();
  size_t folderSynced = calls.size();
  for (size_t i = calls.size(); i-- > rename + 1;)
    if (isSync(calls[i]) && !calls[i].paths.empty() && calls[i].paths[0] == targetFolder) folderSynced = i;
  if (folderSynced == calls.size())
    return "no fsync of the folder " + targetFolder + " after the rename:\n" + shown(rename, calls.size());
  // What the run says (O.K.) comes once all of it is on the disk.
  for (size_t i = lastWrite + 1; i < folderSynced; i++)
    if (calls[i].fd == 1 && calls[i].name.find("write") != std::string::npos)
      return "standard output written to before the folder's fsync:\n" + shown(lastWrite, folderSynced + 1);
  return "";
}

KillTable killTable(const std::string& program, const std::function<void(const TempDir&)>& setup,
                    const RunOptions& opt, const std::vector<std::string>& inject) {
  KillTable t;
  TempDir clean;
  setup(clean);
  RunResult expectedRun = runProgram(program, clean.path, opt);
  FolderState expected = folderState(clean.path);

  // The counted run gets the injections too, so its calls are those of the path the killed runs
  // will take. Its folder must still match the clean one.
  TempDir counted;
  setup(counted);
  std::map<std::string, int> counts = syscallCounts(program, counted.path, opt, inject);
  if (folderState(counted.path) != expected)
    t.failures.push_back("the run under strace left another folder than a clean run:\n" +
                         describe(folderState(counted.path)) + "instead of\n" + describe(expected));

  // The exec that starts the program is strace's own start: a kill there is
  // one before the program exists.
  std::vector<std::pair<std::string, int>> points;
  // The colon after the name makes the match exact: "inject=openat:error=EIO" does not count as an
  // injection for "open".
  auto injected = [&](const std::string& name) {
    for (auto& o : inject)
      if (o.rfind("inject=" + name + ":", 0) == 0) return true;
    return false;
  };
  // Counts of close 2 and openat 1 give the points close #1, close #2 and openat #1, so t.calls is
  // 3.
  for (auto& [name, count] : counts)
    if (name != "execve" && !injected(name))
      for (int n = 1; n <= count; n++) points.push_back({name, n});
  t.calls = static_cast<int>(points.size());

  // Each point in a folder of its own, a few at a time.
  std::atomic<size_t> next{0};
  std::atomic<int> killedRuns{0};
  std::mutex m;
  std::vector<std::pair<size_t, std::string>> failures;  // point, what went wrong
  // Each worker claims an index with next++, so no point is run twice. The points and the expected
  // results are only read from here on; `failures` is the shared list and needs the lock.
  // Exceptions are caught inside, because one that left a thread would end the whole test program.
  auto work = [&] {
    for (size_t i; (i = next++) < points.size();) {
      const auto& [name, n] = points[i];
      std::string where = name + " #" + std::to_string(n);
      std::vector<std::string> wrong;
      try {
        std::vector<std::string> options = inject;
        options.insert(options.end(), {"-e", "inject=" + name + ":signal=SIGKILL:when=" + std::to_string(n)});
        StraceRun s = straceArgs(program, opt, options);
        // A sanitizer's run-time makes a few more or fewer memory calls from
        // one run to the next: a run that ended as a clean one, never reaching
        // the point, is tried again in a fresh folder before it counts as a
        // run that could not be killed.
        std::unique_ptr<TempDir> d;
        RunResult killed{};
        for (int attempt = 0; attempt < 3; attempt++) {
          d = std::make_unique<TempDir>();
          setup(*d);
          killed = runProgram(s.program, d->path, s.opt);
          // Only a run that looks just like the clean one is repeated. A kill (status 137),
          // another status or a changed folder ends the attempts, and that folder goes on to the
          // rerun.
          if (killed.status == 128 + SIGKILL || killed.status != expectedRun.status ||
              folderState(d->path) != expected)
            break;
        }
        if (killed.status == 128 + SIGKILL) killedRuns++;
        else wrong.push_back(where + ": the run was not killed (status " + std::to_string(killed.status) + ")");
        // The rerun uses the folder just as the last attempt left it, without strace or
        // injections, so it has to recover from whatever is there.
        RunResult again = runProgram(program, d->path, opt);
        FolderState got = folderState(d->path);
        if (got != expected)
          wrong.push_back(where + ": after a rerun the folder holds\n" + describe(got) + "instead of\n" +
                          describe(expected));
        if (again.out != expectedRun.out || again.status != expectedRun.status)
          wrong.push_back(where + ": the rerun printed \"" + again.out + "\" (status " + std::to_string(again.status) +
                          ") instead of \"" + expectedRun.out + "\"");
      } catch (const std::exception& e) {
        wrong.push_back(where + ": " + e.what());
      }
      std::lock_guard<std::mutex> lock(m);
      for (auto& w : wrong) failures.push_back({i, w});
    }
  };
  std::vector<std::thread> workers;
  // hardware_concurrency may return 0 when it cannot tell, which the clamp turns into 1; 16 cores
  // still give 4 workers.
  for (unsigned k = 0; k < std::clamp(std::thread::hardware_concurrency(), 1u, 4u); k++) workers.emplace_back(work);
  for (auto& w : workers) w.join();
  // Threads finish in varying order; sorting by point index makes the report follow the table.
  std::sort(failures.begin(), failures.end());
  for (auto& f : failures) t.failures.push_back(f.second);
  t.killed = killedRuns;
  return t;
}

KillTable failTable(const std::string& program, const std::function<void(const TempDir&)>& setup,
                    const RunOptions& opt, const std::function<std::string(const FailedRun&)>& judge) {
  KillTable t;
  TempDir counted;
  setup(counted);
  std::map<std::string, int> counts = syscallCounts(program, counted.path, opt);
  // Calls that cannot fail, or whose failure is no run's to survive: the
  // start of the process (the loader's), its end, its ids and signal mask;
  // and its memory, whose lack the tests of memory limits give as the
  // system gives it (expectLittleMemory), not as an EIO no such call has.
  static const char* const sure[] = {"execve",   "exit_group",      "exit",     "arch_prctl",   "set_tid_address",
                                     "set_robust_list", "rseq",     "getpid",   "gettid",       "getppid",
                                     "getuid",   "geteuid",         "getgid",   "getegid",      "umask",
                                     "rt_sigreturn", "rt_sigprocmask", "sched_yield", "brk", "mmap",
                                     "munmap",   "mprotect",        "mremap",   "madvise"};
  std::vector<std::pair<std::string, int>> points;
  for (auto& [name, count] : counts)
    if (std::find(std::begin(sure), std::end(sure), name) == std::end(sure))
      for (int n = 1; n <= count; n++) points.push_back({name, n});
  t.calls = static_cast<int>(points.size());
  std::atomic<size_t> next{0};
  std::mutex m;
  std::vector<std::pair<size_t, std::string>> failures;
  auto work = [&] {
    for (size_t i; (i = next++) < points.size();) {
      const auto& [name, n] = points[i];
      std::string wrong;
      try {
        TempDir d, logs;
        setup(d);
        StraceRun s = straceArgs(program, opt, {"-e", "inject=" + name + ":error=EIO:when=" + std::to_string(n)},
                                 logs.file("trace"));
        FailedRun f{"", runProgram(s.program, d.path, s.opt), {}};
        f.after = folderState(d.path);
        std::string trace = readFile(logs.file("trace"));
        size_t at = trace.find("(INJECTED)");
        if (at != std::string::npos) {
          size_t from = trace.rfind('\n', at);
          f.call = trace.substr(from == std::string::npos ? 0 : from + 1, at + 10 - (from == std::string::npos ? 0 : from + 1));
        }
        wrong = judge(f);
        if (!wrong.empty()) wrong += "\n  the call: " + f.call + "\n  status " + std::to_string(f.run.status) +
                                     ", standard error: " + f.run.err;
      } catch (const std::exception& e) {
        wrong = e.what();
      }
      if (wrong.empty()) continue;
      std::lock_guard<std::mutex> lock(m);
      failures.push_back({i, name + " #" + std::to_string(n) + ": " + wrong});
    }
  };
  std::vector<std::thread> workers;
  for (unsigned k = 0; k < std::clamp(std::thread::hardware_concurrency(), 1u, 4u); k++) workers.emplace_back(work);
  for (auto& w : workers) w.join();
  std::sort(failures.begin(), failures.end());
  for (auto& f : failures) t.failures.push_back(f.second);
  return t;
}

namespace {

// What a /proc file holds, or "" once the process is gone (read with the
// system's calls: a stream would throw on the failed read).
std::string procFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[1024];
  ssize_t got = read(fd, buf, sizeof buf - 1);
  close(fd);
  return got > 0 ? std::string(buf, static_cast<size_t>(got)) : "";
}

// The one-letter state of a process (R, S, t, T, Z ...), or 0 if it is gone.
char processState(pid_t pid) {
  std::string stat = procFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces or ")", so the fields are counted from the last
  // one: in "12 (a) b) S 1" the state is two characters after it.
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 0;
}

// A child of `parent` that runs `program`, or 0.
pid_t childOf(pid_t parent, const std::string& program) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = procFile(e.path().string() + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    pid_t ppid = 0;
    // From the state onwards, skips that letter and reads the parent's id, the next field.
    if (sscanf(stat.c_str() + paren + 2, "%*c %d", &ppid) != 1 || ppid != parent) continue;
    std::error_code none;
    // The exe link holds a resolved absolute path, so `program` must be given in that form to
    // match. A process that has gone yields an empty path and is passed over.
    if (fs::read_symlink(e.path() / "exe", none) == fs::path(program)) return std::stoi(name);
  }
  return 0;
}

// The number of the system call the process sits in, or -1.
long syscallOf(pid_t pid) {
  std::string text = procFile("/proc/" + std::to_string(pid) + "/syscall");
  // A running process shows "running" here, and one blocked outside a call shows a number below
  // zero; neither starts with a digit, so both give -1.
  return !text.empty() && isdigit(static_cast<unsigned char>(text[0])) ? std::stol(text) : -1;
}

// Polls `done` every millisecond for up to `seconds`.
template <class F>
bool waitFor(double seconds, F done) {
  for (int ms = 0; ms < seconds * 1000; ms++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

}  // namespace

Interleaving interleave(const std::string& program, const std::string& dir, const RunOptions& opt,
                        const std::string& syscall, long number, int n) {
  Interleaving il;
  StraceRun s = straceArgs(program, opt, {"-e", "inject=" + syscall + ":signal=SIGSTOP:when=" + std::to_string(n)});
  s.opt.timeout = 30;
  RunOptions plain = opt;
  plain.timeout = 30;
  std::vector<Running> runs{startProgram(s.program, dir, s.opt)};
  pid_t first = 0;
  // Under strace the program stops ('t') at every call for a moment; stopped
  // for good, it sits at the call it is to stop at.
  int steady = 0;
  il.firstStopped = waitFor(10, [&] {
    // strace forks short-lived children of its own before the program's.
    if (!first) first = childOf(runs[0].pid, program);
    char st = first ? processState(first) : 0;
    // One poll that does not match sets the count back to 0, so it takes 50 matches in a row,
    // about 50 ms, to tell the lasting stop from the brief ones.
    steady = (st == 't' || st == 'T') && syscallOf(first) == number ? steady + 1 : 0;
    return steady >= 50;
  });
  runs.push_back(startProgram(program, dir, plain));
  if (il.firstStopped) {
    pid_t second = runs[1].pid;
    auto waiting = [&] { return syscallOf(second) == SYS_flock; };
    // Also ends when the second run has finished without waiting, so a program that takes no lock
    // does not use up the ten seconds.
    waitFor(10, [&] {
      char st = processState(second);
      return waiting() || st == 'Z' || st == 0;
    });
    // Asked again because the wait above also ends when the process does.
    il.secondWaited = waiting();
    // Until strace has ended: a SIGCONT that came before the stop is lost.
    waitFor(20, [&] {
      // `first` cannot be 0 here, as firstStopped needs a state read from a found process; kill
      // with 0 would signal the test's own process group.
      kill(first, SIGCONT);
      char st = processState(runs[0].pid);
      return st == 'Z' || st == 0;
    });
  }
  std::vector<RunResult> res = waitPrograms(runs);
  il.first = res[0];
  il.second = res[1];
  return il;
}

std::vector<std::string> raceTwo(const std::string& program, const std::function<void(const TempDir&)>& setup,
                                 int races, const std::string& out, const FolderState& expected,
                                 const RunOptions& opt) {
  std::vector<std::string> lost;
  // Four bad races are enough for a report. An empty result means that every race ended as
  // expected.
  for (int i = 0; i < races && lost.size() < 4; i++) {
    TempDir d;
    setup(d);
    std::vector<RunResult> r = runTogether({program, program}, d.path, opt);
    FolderState got = folderState(d.path);
    if (r[0].out != out || r[1].out != out || got != expected)
      lost.push_back("race " + std::to_string(i) + ": printed \"" + r[0].out + "\" and \"" + r[1].out +
                     "\"; the folder holds\n" + describe(got));
  }
  return lost;
}

std::vector<LimitedRun> memoryTable(const std::string& program, const std::function<void(const TempDir&)>& setup,
                                    const RunOptions& opt, int pages) {
  // Each limit gets a fresh folder, so that what one run leaves cannot change the next; the state
  // is read before `d` goes out of scope.
  auto runAt = [&](long limit) {
    TempDir d;
    setup(d);
    RunOptions o = opt;
    o.addressSpaceLimit = limit;
    RunResult r = runProgram(program, d.path, o);
    return LimitedRun{limit, r, folderState(d.path)};
  };
  const long page = 4096;
  RunResult works;
  {
    TempDir d;
    setup(d);
    works = runProgram(program, d.path, opt);
  }
  long low = 0, high = 1L << 30;  // fails at low (nothing loads), works at high
  // Keeps `low` failing and `high` working, both multiples of a page. While they are at least two
  // pages apart, the rounded middle lies strictly between them, so the loop ends; from 1 GiB that
  // takes 18 runs. The upper end is assumed to work and is not tried first.
  while (high - low > page) {
    long mid = (low + high) / 2 / page * page;
    RunResult r = runAt(mid).run;
    if (r.out == works.out && r.status == works.status) high = mid;
    else low = mid;
  }
  std::vector<LimitedRun> table;
  // Starts with the least sufficient limit itself, so 64 pages give 65 rows, fewer if the limit
  // would reach 0.
  for (int k = 0; k <= pages && high - k * page > 0; k++) table.push_back(runAt(high - k * page));
  return table;
}
