#include "wine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const portsKey = "HKLM\\Software\\Wine\\Ports";
// COM1..COM4, and COM5 for a table to point a port at a name beyond them.
const int winePorts = 5;

// Runs one of Wine's own programs (the server, wineboot, reg) and returns
// its exit status; its output goes to `out` (a file), or nowhere. Never
// through a pipe: what such a run starts (the server, the services of a
// Wine session) holds its standard handles long after it has ended.
int launch(const char* program, const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int r = posix_spawn(&pid, program, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int wine(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  return launch(WINE_LOADER, args, out);
}

// Ends every Wine process of the prefix and waits until they are gone.
void stopWine() {
  launch(WINE_SERVER, {"-k"});
  launch(WINE_SERVER, {"-w"});
}

bool sameDevice(const struct stat& st, dev_t null) { return S_ISCHR(st.st_mode) && st.st_rdev == null; }

// The one prefix of this run of the test binary, made before its first test.
class WineMachine : public testing::Environment {
 public:
  std::unique_ptr<TempDir> dir;
  std::string prefix;
  std::string failure;  // why the prefix could not be made

  void SetUp() override {
    if (!wineUnsafe().empty()) return;
    dir = std::make_unique<TempDir>();
    prefix = dir->file("prefix");
    // Nothing of Wine's reaches beyond the folder: no desktop, no menus, no
    // downloads of Mono or Gecko, no home but this.
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEARCH", "win64", 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
    setenv("HOME", dir->path.c_str(), 1);
    // English, as the tests read the reason lines, whatever the locale of
    // the run: Wine takes the user's UI language from these.
    setenv("LANG", "C.UTF-8", 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    mkdir(dir->file("ports").c_str(), 0755);
    stopWine();
    int status = wine({"wineboot", "-i"});
    if (status != 0) {
      failure = "wineboot -i ended with status " + std::to_string(status);
      return;
    }
    for (int com = 1; com <= winePorts; com++) {
      status = wine({"reg", "add", portsKey, "/v", "COM" + std::to_string(com), "/d", winePort(com), "/f"});
      if (status != 0) {
        failure = "reg add of COM" + std::to_string(com) + " ended with status " + std::to_string(status);
        return;
      }
    }
    // The mount manager reads the ports when Wine starts again.
    stopWine();
  }

  void TearDown() override {
    if (!dir) return;
    stopWine();
    dir.reset();
  }
};

WineMachine* const machine = static_cast<WineMachine*>(testing::AddGlobalTestEnvironment(new WineMachine));

// Where the prefix's COM ports lead: "" when all is as it must be.
std::string portsProblem() {
  struct stat null;
  if (stat("/dev/null", &null) != 0) return "no /dev/null";
  std::string devices = machine->prefix + "/dosdevices";
  for (int com = 1; com <= winePorts; com++) {
    std::string link = devices + "/com" + std::to_string(com);
    char target[4096];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    std::string got = n < 0 ? "(nothing: " + std::string(strerror(errno)) + ")" : std::string(target, static_cast<size_t>(n));
    if (got != winePort(com)) return link + " leads to " + got + ", not " + winePort(com);
  }
  DIR* d = opendir(devices.c_str());
  if (!d) return "cannot read " + devices;
  std::string problem;
  while (dirent* e = readdir(d)) {
    // COM1..COM5 are the tests' own lines, checked above; any other COM name
    // Wine made must lead nowhere real.
    if (strncmp(e->d_name, "com", 3) != 0) continue;
    if (strlen(e->d_name) == 4 && e->d_name[3] >= '1' && e->d_name[3] < '1' + winePorts) continue;
    struct stat st;
    std::string link = devices + "/" + e->d_name;
    if (stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && !sameDevice(st, null.st_rdev))
      problem = link + " reaches a character device that is not /dev/null";
  }
  closedir(d);
  return problem;
}

}  // namespace

std::string wineUnsafe() {
  const char* guarded = getenv("EXCHTOOLS_GUARDED");
  if (!guarded || strcmp(guarded, "1") != 0)
    return "not inside tools/guarded (EXCHTOOLS_GUARDED=1), so the machine's serial devices may be live";
  struct stat null;
  if (stat("/dev/null", &null) != 0) return "no /dev/null";
  DIR* d = opendir("/dev");
  if (!d) return "cannot read /dev";
  std::string problem;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (strncmp(n, "ttyS", 4) != 0 && strncmp(n, "ttyUSB", 6) != 0 && strncmp(n, "ttyACM", 6) != 0) continue;
    struct stat st;
    std::string path = std::string("/dev/") + n;
    if (stat(path.c_str(), &st) != 0 || !sameDevice(st, null.st_rdev)) problem = path + " is not masked by /dev/null";
  }
  closedir(d);
  return problem;
}

std::string winePort(int com) {
  return machine->dir ? machine->dir->file("ports/com" + std::to_string(com)) : "";
}

void WineTest::SetUp() {
  std::string why = wineUnsafe();
  if (!why.empty()) GTEST_SKIP() << "Wine is not run here: " << why;
  ASSERT_TRUE(machine->failure.empty()) << machine->failure;
  // A session for the test: a server that stays while it runs (and a minute
  // after its last program, should the test binary die), started outside
  // any console of a test; then the ports as its mount manager has mapped
  // them at this start.
  launch(WINE_SERVER, {"-p60"});
  std::string query = machine->dir->file("ports.txt");
  ASSERT_EQ(wine({"reg", "query", portsKey}, query), 0);
  std::string ports = readFile(query);
  for (int com = 1; com <= winePorts; com++) ASSERT_NE(ports.find(winePort(com)), std::string::npos) << ports;
  std::string problem = portsProblem();
  ASSERT_TRUE(problem.empty()) << "not starting Windows programs: " << problem;
}

void WineTest::TearDown() {
  if (machine->dir) stopWine();
}

std::string windowsExe(const std::string& name) { return std::string(WINDOWS_EXE_DIR) + "/" + name + ".exe"; }

RunResult wineRun(const std::string& name, const std::string& dir, const RunOptions& opt) {
  std::string exe = windowsExe(name);
  if (access(exe.c_str(), R_OK) != 0) throw std::runtime_error("no " + exe + ": build the windows preset first");
  RunOptions o = opt;
  o.args.insert(o.args.begin(), exe);
  return runProgram(WINE_LOADER, dir, o);
}

std::vector<RunResult> wineTogether(const std::string& name, int copies, const std::string& dir,
                                    const RunOptions& opt) {
  std::string exe = windowsExe(name);
  if (access(exe.c_str(), R_OK) != 0) throw std::runtime_error("no " + exe + ": build the windows preset first");
  RunOptions o = opt;
  o.args.insert(o.args.begin(), exe);
  return runTogether(std::vector<std::string>(static_cast<size_t>(copies), WINE_LOADER), dir, o);
}

void wineSpawn(Spawn& s, const std::string& name, const std::string& dir, SpawnOptions o) {
  std::string exe = windowsExe(name);
  if (access(exe.c_str(), R_OK) != 0) throw std::runtime_error("no " + exe + ": build the windows preset first");
  wineSpawnExe(s, exe, dir, o);
}

void wineSpawnExe(Spawn& s, const std::string& exe, const std::string& dir, SpawnOptions o) {
  o.args.insert(o.args.begin(), exe);
  // Wine's console draws on its terminal, and takes the command line from
  // it, in the locale's character set: UTF-8, as the prefix was made.
  o.locale = "C.UTF-8";
  spawn(s, WINE_LOADER, dir, o);
}

int opensOf(const std::string& path, const std::function<void()>& during) {
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) throw std::runtime_error("no inotify");
  auto opens = [&] {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    ssize_t got;
    while ((got = read(in, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) n++;
    return n;
  };
  if (inotify_add_watch(in, path.c_str(), IN_OPEN) < 0) {
    close(in);
    throw std::runtime_error("cannot watch " + path);
  }
  // The watch must see an open: this one.
  close(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (opens() != 1) {
    close(in);
    throw std::runtime_error("inotify does not report the opens of " + path);
  }
  during();
  int n = opens();
  close(in);
  return n;
}
