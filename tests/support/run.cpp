/*
 * Starts programs as child processes for the tests, feeds them input, gathers output and exit
 * status, and helps with the folders and files they work on. startProgram prepares arguments and
 * environment, forks, and returns a Running that holds the parent's pipe ends; waitPrograms serves
 * those pipes in one poll loop, then reaps the children, so a started program has to be handed to
 * it. firstErrLine may be called in between and takes its bytes from the same pipe. The
 * configuration folder and the copied programs are made once and shared by later runs.
 */
#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iconv.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string suiteBin(const std::string& name) { return std::string(SUITE_BIN_DIR) + "/" + name; }

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/exchtools-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
  // terminating zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may leave read-only files or folders behind.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // The iterator enters a folder only when it advances, after the loop body has given the owner
  // access, so even a folder of mode 0 can be listed and emptied.
  for (auto& e : std::filesystem::recursive_directory_iterator(path, ec))
    if (e.is_directory(ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

namespace {

// Removed by the process that made it, not by a child that ends with exit().
struct OwnFolder {
  TempDir dir;
  pid_t maker = getpid();
  // The member dir is destroyed after this body runs. In a forked child its path by then names
  // nothing, so the parent's folder stays.
  ~OwnFolder() {
    if (getpid() != maker) dir.path = "/nonexistent-exchtools-config";
  }
};

// Seconds on the monotonic clock: a change of the system's date moves no deadline.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

std::string testConfigHome() {
  // Every user a test runs a program as may look into it (and find no
  // table of ports there), as into any user's folder of his own.
  static OwnFolder own;
  // mkdtemp makes the folder 0700, which would shut out a program run under another uid. The
  // static initializer does this once.
  static int reachable = chmod(own.dir.path.c_str(), 0755);
  (void)reachable;
  return own.dir.path;
}

// Gives a path that another user can execute: a program under SUITE_BIN_DIR is copied once into a
// folder opened to all, and later calls get the same copy. Other paths come back unchanged.
std::string reachableProgram(const std::string& program) {
  const std::string built = std::string(SUITE_BIN_DIR) + "/";
  if (program.compare(0, built.size(), built) != 0) return program;
  static std::mutex lock;
  static std::map<std::string, std::string> copies;
  static OwnFolder own;
  // Held through the copying, so a second thread asking for the same program waits and finds the
  // finished copy.
  std::lock_guard<std::mutex> held(lock);
  auto made = copies.find(program);
  if (made != copies.end()) return made->second;
  namespace fs = std::filesystem;
  std::string copy = own.dir.file(program.substr(built.size()));
  fs::create_directories(fs::path(copy).parent_path());
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  // Opens the copy and each folder above it up to the shared one. With /tmp/exchtools-AbCdEf (21
  // characters) the walk ends at /tmp, which is shorter.
  for (fs::path p = copy; p.string().size() >= own.dir.path.size(); p = p.parent_path())
    chmod(p.c_str(), 0755);
  return copies[program] = copy;
}

Running startProgram(const std::string& program, const std::string& dir, const RunOptions& opt) {
  const std::string run = opt.uid >= 0 ? reachableProgram(program) : program;
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; one holding a write
  // end would keep the reader from seeing end of file. The dup2 copies in the child lack the flag
  // and survive exec.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  std::vector<std::string> argvs{run};
  argvs.insert(argvs.end(), opt.args.begin(), opt.args.end());
  std::vector<char*> argv;
  // These pointers go into the strings of argvs, which must not grow or change from here on.
  for (auto& a : argvs) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment is made here: between fork and exec the child calls
  // nothing that could need a lock another thread of the test holds. The
  // locale is the harness's, never the one the test runs in: C.UTF-8, whose
  // reason lines are English, and no LC_* or LANGUAGE of the environment's
  // (a test gives its own in opt.env).
  std::vector<std::string> envs = {"XDG_CONFIG_HOME=" + testConfigHome(), "LANG=C.UTF-8"};
  envs.insert(envs.end(), opt.env.begin(), opt.env.end());
  std::vector<char*> envp;
  for (char** e = environ; *e; e++) {
    std::string name(*e, strcspn(*e, "="));
    if (name.compare(0, 3, "LC_") == 0 || name == "LANGUAGE") continue;
    bool replaced = false;
    // The "=" is part of the comparison, so a setting replaces only the variable of exactly that
    // name, not one whose name it begins.
    for (auto& mine : envs) replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) envp.push_back(*e);
  }
  // The test's own settings come after the harness's, and win.
  for (size_t i = 0; i < envs.size(); i++) {
    // With LANG=C.UTF-8 from above and LANG=C in opt.env, the first finds the second behind it and
    // is dropped, leaving one LANG.
    std::string name = envs[i].substr(0, envs[i].find('=') + 1);
    bool later = false;
    for (size_t j = i + 1; j < envs.size(); j++) later = later || envs[j].compare(0, name.size(), name) == 0;
    if (!later) envp.push_back(envs[i].data());
  }
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own, as a shell's job: on a timeout the whole of it is
    // killed, whatever it started (strace's tracee, for one).
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // What the test process ignores or blocks (SIGPIPE, for one) would be
    // inherited through exec; a user's shell starts programs with defaults.
    for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (opt.fileSizeLimit >= 0) {
      // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit
      // again.
      rlimit rl{static_cast<rlim_t>(opt.fileSizeLimit), static_cast<rlim_t>(opt.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (opt.addressSpaceLimit >= 0) {
      rlimit rl{static_cast<rlim_t>(opt.addressSpaceLimit), static_cast<rlim_t>(opt.addressSpaceLimit)};
      setrlimit(RLIMIT_AS, &rl);
    }
    if (opt.umask >= 0) umask(static_cast<mode_t>(opt.umask));
    if (opt.uid >= 0) {
      // Without groups the gid equals the uid (uid 1000 runs with gid 1000) and the supplementary
      // list is emptied; otherwise the first group is the primary one.
      gid_t group = opt.groups.empty() ? static_cast<gid_t>(opt.uid) : opt.groups[0];
      // Groups and gid come before setuid, which gives up the privilege they need.
      if (setgroups(opt.groups.size(), opt.groups.data()) != 0 || setgid(group) != 0 ||
          setuid(static_cast<uid_t>(opt.uid)) != 0)
        _exit(126);
    }
    // Comes after the dup2 calls, so 0, 1 or 2 can be among those the program starts without.
    for (int fd : opt.closed) close(fd);
    execve(run.c_str(), argv.data(), envp.data());
    // 127 means that exec failed, 126 that the preparation before it did.
    _exit(127);
  }
  // Done in the parent as well as in the child: whichever runs first, the group exists before a
  // timeout signals it.
  setpgid(pid, pid);
  // The child's ends must be closed here: while the parent held a write end, its own reads would
  // never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Running r{pid, in[1], out[0], err[0], opt.input, 0, opt.timeout > 0 ? now() + opt.timeout : 0};
  // With no input the program sees end of file on standard input at once.
  if (r.input.empty()) close(r.in), r.in = -1;
  return r;
}

// Serves all the programs at once, so that one with a full output pipe isn't held up while another
// is read. Results are in the order of `running`, whose descriptors are closed and set to -1 along
// the way.
std::vector<RunResult> waitPrograms(std::vector<Running>& running) {
  std::vector<RunResult> res(running.size(), RunResult{0, {}, {}});
  // Writing to a program that has already ended then returns an error instead of killing the test.
  // This holds for the whole process and stays set afterwards.
  signal(SIGPIPE, SIG_IGN);
  for (;;) {
    std::vector<pollfd> p;
    std::vector<std::pair<size_t, int>> which;  // program, stream (0 in, 1 out, 2 err)
    double first = 0;                           // the earliest deadline of one still running
    for (size_t i = 0; i < running.size(); i++) {
      Running& c = running[i];
      if (c.out >= 0) p.push_back({c.out, POLLIN, 0}), which.push_back({i, 1});
      if (c.err >= 0) p.push_back({c.err, POLLIN, 0}), which.push_back({i, 2});
      if (c.in >= 0) p.push_back({c.in, POLLOUT, 0}), which.push_back({i, 0});
      if (c.deadline > 0 && (c.out >= 0 || c.err >= 0) && (first == 0 || c.deadline < first)) first = c.deadline;
    }
    if (p.empty()) break;
    int wait = -1;
    if (first > 0) {
      double left = first - now();
      if (left <= 0) {
        // The negative pid signals the whole process group. Clearing the deadline prevents a
        // second kill; the closed pipes then read as end of file in the next rounds.
        for (auto& c : running)
          if (c.deadline > 0 && c.deadline <= now()) kill(-c.pid, SIGKILL), c.deadline = 0;
        continue;
      }
      // Rounded up: 0.4 ms left would otherwise become a wait of 0 and spin until the deadline.
      wait = static_cast<int>(left * 1000) + 1;
    }
    if (poll(p.data(), p.size(), wait) < 0 && errno != EINTR) break;
    for (size_t k = 0; k < p.size(); k++) {
      Running& c = running[which[k].first];
      RunResult& r = res[which[k].first];
      int stream = which[k].second;
      if (stream == 0) {
        if (!(p[k].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
        ssize_t put = write(c.in, c.input.data() + c.sent, c.input.size() - c.sent);
        if (put > 0) c.sent += static_cast<size_t>(put);
        // Closing after the last byte gives the program its end of file; a failed write ends the
        // feeding too.
        if (put <= 0 || c.sent == c.input.size()) close(c.in), c.in = -1;
        continue;
      }
      // A hang-up can come while bytes are still in the pipe, so reading goes on until read
      // returns 0.
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int& fd = stream == 1 ? c.out : c.err;
      char buf[65536];
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) (stream == 1 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      else close(fd), fd = -1;
    }
  }
  for (size_t i = 0; i < running.size(); i++) {
    if (running[i].in >= 0) close(running[i].in), running[i].in = -1;
    int st = 0;
    waitpid(running[i].pid, &st, 0);
    // Death by a signal is reported as a shell does: SIGKILL (9) gives 137.
    res[i].status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  return res;
}

// Waits in steps of at most 100 ms for a newline. The result may hold more than one line, or an
// unfinished one on timeout or end of file, and waitPrograms won't report these bytes again.
std::string firstErrLine(Running& running, double seconds) {
  std::string err;
  double until = now() + seconds;
  while (err.find('\n') == std::string::npos && now() < until) {
    pollfd p{running.err, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t got = read(running.err, buf, sizeof buf);
    if (got <= 0) break;
    err.append(buf, static_cast<size_t>(got));
  }
  return err;
}

RunResult runProgram(const std::string& program, const std::string& dir, const RunOptions& opt) {
  std::vector<Running> running{startProgram(program, dir, opt)};
  return waitPrograms(running)[0];
}

std::vector<RunResult> runTogether(const std::vector<std::string>& programs, const std::string& dir,
                                   const RunOptions& opt) {
  std::vector<Running> running;
  // All are started before any is waited for, so they overlap; each timeout counts from its own
  // start.
  for (auto& p : programs) running.push_back(startProgram(p, dir, opt));
  return waitPrograms(running);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat doesn't follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

mode_t fileMode(const std::string& path) {
  struct stat st;
  // Follows links. The failure value lies outside 07777, so it equals no real mode.
  if (stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

void setDate(const std::string& path, long long seconds) {
  timespec both[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  struct stat st;
  // The date is read back, since a file system may store another than it was given; the first test
  // catches a time_t too narrow for the value.
  if (both[1].tv_sec != seconds || utimensat(AT_FDCWD, path.c_str(), both, 0) != 0 || stat(path.c_str(), &st) != 0 ||
      st.st_mtim.tv_sec != seconds)
    throw std::runtime_error("cannot date " + path + " " + std::to_string(seconds) + ": " + strerror(errno));
}

long long dateOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("no date of " + path + ": " + strerror(errno));
  return st.st_mtim.tv_sec;
}

unsigned long long fileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("no size of " + path + ": " + strerror(errno));
  return static_cast<unsigned long long>(st.st_size);
}

std::string cp866(const std::string& utf8) { return inCharset(utf8, "CP866"); }

std::string inCharset(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no ") + charset + " in iconv");
  // As many bytes as the input are enough for a single-byte charset, since each character takes at
  // least one byte in UTF-8. A charset needing more makes iconv fail, which throws below.
  std::string in = utf8, out(utf8.size(), '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error(std::string("not convertible to ") + charset + ": " + utf8);
  // ol is the space left over: two Cyrillic letters are 4 bytes in UTF-8 and 2 in CP866, so 4 - 2
  // = 2 remain.
  out.resize(out.size() - ol);
  return out;
}

std::string crlf(const std::string& text) {
  std::string r;
  for (char c : text) {
    // Puts a CR before every LF, even one that has it already: "a\r\n" becomes "a\r\r\n", so the
    // text should come with bare LFs.
    if (c == '\n') r += '\r';
    r += c;
  }
  return r;
}
