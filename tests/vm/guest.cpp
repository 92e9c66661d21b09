// guest.cpp — the machine of guest.h: its initramfs, its QEMU, its consoles.
#include "guest.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Packs a test's files and their libraries into an initramfs, boots QEMU on it from a temporary
// folder and runs scripts in the guest over a socket console. The add functions fill a
// GuestOptions, so they must be called before the Guest is constructed. Each request to the
// console carries a fresh id, and the answer is found by that id in pending_, which gathers the
// console's output and is consumed from the front. Once QEMU is running, a failure there goes
// through fail(), which puts the logs into why_ and stops the machine; run() and put() then return
// at once.
std::string guestBuildDir() { return GUEST_DIR; }

// The machine is of the build's architecture, its programs run as built:
// a PC (QEMU's pc, its kernel the ELF vmlinux) or, for an arm64 build, QEMU's
// virt with Debian's arm64 kernel Image (mkguest OUT arm64).
#if defined(__aarch64__)
#define GUEST_TRIPLET "aarch64-linux-gnu"
const char* const qemuProgram = "qemu-system-aarch64";
const char* const qemuPackage = "qemu-system-arm";
const char* const kernelFile = "/Image";
#else
#define GUEST_TRIPLET "x86_64-linux-gnu"
const char* const qemuProgram = "qemu-system-x86_64";
const char* const qemuPackage = "qemu-system-x86";
const char* const kernelFile = "/vmlinux";
#endif

// Monotonic, so a deadline made from it does not move when the wall clock is set.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Appends to `into` and does not clear it; after a read error, what was read so far stays there.
bool readWhole(const std::string& path, std::string& into) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) into.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// write() may take a part of the bytes, so it goes on from `done`. A return of 0 counts as
// failure, or the loop could spin for ever.
bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // In "/usr/bin:/bin" the colon is at 8, so the second round starts at 9, ends at 13 (the size)
  // and sets start to 14, which ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// What readelf says `file` needs, each found in the folders of libraries,
// and what those need, into `libs`.
void neededOf(const std::string& file, std::vector<GuestFile>& libs) {
  std::string cmd = "readelf -d '" + file + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return;
  // All names are gathered and the pipe closed before neededOf calls itself, so no readelf is left
  // open during the recursion.
  std::vector<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    const char* at = std::strstr(line, "(NEEDED)");
    const char* open = at ? std::strchr(at, '[') : nullptr;
    if (open) names.push_back(std::string(open + 1, std::strcspn(open + 1, "]")));
  }
  pclose(p);
  for (const std::string& name : names)
    for (const char* dir : {"/lib/" GUEST_TRIPLET, "/usr/lib/" GUEST_TRIPLET, "/lib"}) {
      std::string lib = std::string(dir) + "/" + name;
      struct stat st;
      if (stat(lib.c_str(), &st) != 0) continue;
      bool had = false;
      for (const GuestFile& l : libs) had = had || l.guest == lib;
      if (!had) {
        // Added before its own needs are looked up: two libraries that need each other would
        // otherwise recurse without end.
        libs.push_back({lib, lib});
        neededOf(lib, libs);
      }
      break;
    }
}

// The shared libraries a program needs (none for a static one), where ldd
// says; where ldd names none, where readelf does: the tests of an arm64
// build run under an emulator (tools/emulate, which lays arm64's libraries
// over the machine's), and the machine's ldd cannot run arm64's loader.
std::vector<GuestFile> librariesOf(const std::string& file) {
  std::vector<GuestFile> libs;
  std::string cmd = "ldd '" + file + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return libs;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    const char* arrow = std::strstr(line, "=> /");
    // ldd has two shapes of line with a path: "name => /path (address)", where arrow + 3 lands on
    // the slash, and a tab followed by the path itself, as for the loader. Lines with neither,
    // such as the kernel's vdso, are passed over.
    const char* path = arrow ? arrow + 3 : (line[0] == '\t' && line[1] == '/' ? line + 1 : nullptr);
    if (!path) continue;
    std::string lib(path, std::strcspn(path, " \n"));
    libs.push_back({lib, lib});
  }
  pclose(p);
  if (libs.empty()) neededOf(file, libs);
  return libs;
}

// Appends one entry in cpio's "newc" form: a magic of 6 characters and 13 fields of 8 hex digits,
// 110 in all, which with snprintf's NUL fills head. The name's size counts its own NUL.
void cpioEntry(std::string& out, unsigned ino, unsigned mode, const std::string& name, const std::string& data) {
  char head[111];
  std::snprintf(head, sizeof head, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ino, mode, 0u,
                0u, 1u, 0u, static_cast<unsigned>(data.size()), 0u, 0u, 0u, 0u,
                static_cast<unsigned>(name.size() + 1), 0u);
  out += head;
  out += name;
  out += '\0';
  // Name and data each end on a multiple of 4, counted from the start of `out`, so `out` must hold
  // nothing but the archive. For the name "etc" the size is 110 + 3 + 1 = 114, and 2 zero bytes
  // follow; the outer % 4 makes it none when already aligned.
  out.append((4 - out.size() % 4) % 4, '\0');
  out += data;
  out.append((4 - out.size() % 4) % 4, '\0');
}

}  // namespace

// An empty string means that the machine can be started; otherwise it is the reason, taken from
// the build's own note "unavailable" if there is one.
std::string guestUnavailable() {
  std::string dir = guestBuildDir();
  if (!onPath(qemuProgram)) return std::string("no ") + qemuProgram + " on PATH (Debian: " + qemuPackage + ")";
  struct stat st;
  if (stat((dir + kernelFile).c_str(), &st) == 0 && stat((dir + "/base.cpio").c_str(), &st) == 0) return "";
  std::string reason;
  if (readWhole(dir + "/unavailable", reason) && !reason.empty()) {
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return "no guest machine: " + reason;
  }
  return "no guest machine in " + dir + " (the vm_guest test makes it: ctest -L vm)";
}

// The device names its chardev by `id`, and the Guest constructor makes that chardev from
// o.sockets, with its socket at ID.sock in the guest's folder. So ids must differ from each other
// and from the constructor's own "ctl" and "klog"; "qmp" is the QMP socket's file name.
void addSerial(GuestOptions& o, const std::string& id, unsigned iobase, unsigned irq, bool telnet) {
  o.sockets.push_back({id, telnet});
  char dev[128];
  std::snprintf(dev, sizeof dev, "isa-serial,chardev=%s,iobase=0x%x,irq=%u", id.c_str(), iobase, irq);
  o.args.insert(o.args.end(), {"-device", dev});
}

std::string addFirstUart(GuestOptions& o, const std::string& id) {
#if defined(__aarch64__)
  // virt's one UART, which QEMU's first serial line is.
  o.sockets.push_back({id, false});
  o.args.insert(o.args.end(), {"-serial", "chardev:" + id});
  return "/dev/ttyAMA0";
#else
  // The PC's customary port and interrupt of the first serial line, which Linux names ttyS0.
  addSerial(o, id, 0x3f8, 4);
  return "/dev/ttyS0";
#endif
}

void addUsbSerial(GuestOptions& o, const std::string& id) {
  // The USB controller goes in once, ahead of the first device that needs its bus.
  if (!o.xhci) o.args.insert(o.args.end(), {"-device", "qemu-xhci,id=xhci"});
  o.xhci = true;
  o.sockets.push_back({id, false});
  o.args.insert(o.args.end(), {"-device", "usb-serial,id=" + id + ",chardev=" + id});
}

std::string addConsole(GuestOptions& o, const std::string& id) {
  o.sockets.push_back({id, false});
  o.args.insert(o.args.end(), {"-device", "virtconsole,chardev=" + id});
  // hvc0 and hvc1 are the control console and the kernel log, which the constructor puts ahead of
  // o.args; the first console added here is therefore /dev/hvc2. Another virtconsole in the
  // constructor would shift these names.
  return "/dev/hvc" + std::to_string(2 + o.consoles++);
}

std::string addDisk(GuestOptions& o, const std::string& image) {
  std::string drive = "disk" + std::to_string(o.disks);
  o.args.insert(o.args.end(), {"-drive", "file=" + image + ",format=raw,if=none,id=" + drive, "-device",
                               "virtio-blk-pci,drive=" + drive});
  // The count goes up after the letter is taken, so the first disk is disk0 and /dev/vda, the
  // second disk1 and /dev/vdb.
  return std::string("/dev/vd") + static_cast<char>('a' + o.disks++);
}

// Returns 1, or 0 when a host file cannot be read or the archive cannot be written. The archive is
// built in memory first, so an unreadable file leaves nothing at `path`.
int writeCpio(const std::string& path, const std::vector<GuestFile>& files) {
  std::string out;
  std::set<std::string> folders;
  unsigned ino = 1;
  for (const GuestFile& f : files) {
    std::string data;
    struct stat st;
    if (stat(f.host.c_str(), &st) != 0 || !readWhole(f.host, data)) return 0;
    std::string name = f.guest.substr(f.guest.find_first_not_of('/'));
    // The kernel makes no missing parents when it unpacks, so each folder needs an entry before
    // what lies in it: "usr/bin/x" gives "usr", then "usr/bin", then the file. The set keeps a
    // folder shared by several files from being written twice.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      std::string folder = name.substr(0, slash);
      if (folders.insert(folder).second) cpioEntry(out, ino++, 040755, folder, "");
    }
    // A regular file with the host's permission bits, so programs stay executable. stat() follows
    // links, so a linked library goes in as the file it leads to.
    cpioEntry(out, ino++, 0100000 | (st.st_mode & 07777), name, data);
  }
  cpioEntry(out, 0, 0, "TRAILER!!!", "");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  bool ok = writeAll(fd, out);
  // close() comes first in the condition so that it runs even after a failed write.
  return close(fd) == 0 && ok ? 1 : 0;
}

Guest::Guest(const GuestOptions& o) {
  char tmpl[] = "/tmp/exchvm.XXXXXX";  // short: a socket's path is at most 107 bytes
  if (!mkdtemp(tmpl)) {
    why_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = tmpl;
  std::string base = guestBuildDir();

  // The initramfs: the base one, then the test's files and their libraries.
  std::vector<GuestFile> files;
  // Keeps a library that several of the test's programs need from being packed more than once.
  std::set<std::string> libs;
  for (const GuestFile& f : o.files) {
    files.push_back(f);
    for (const GuestFile& lib : librariesOf(f.host))
      if (libs.insert(lib.guest).second) files.push_back(lib);
  }
  std::string initrd;
  if (!readWhole(base + "/base.cpio", initrd)) {
    why_ = "cannot read " + base + "/base.cpio";
    return;
  }
  std::string extra;
  if (!writeCpio(dir_ + "/extra.cpio", files) || !readWhole(dir_ + "/extra.cpio", extra)) {
    why_ = "cannot pack the test's files into " + dir_ + "/extra.cpio";
    return;
  }
  int fd = open((dir_ + "/initrd").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The kernel unpacks archives laid end to end in order, so the test's files come on top of the
  // base ones.
  bool written = fd >= 0 && writeAll(fd, initrd + extra);
  if (fd < 0 || close(fd) != 0 || !written) {
    why_ = "cannot write " + dir_ + "/initrd";
    return;
  }

  // -cpu max: its RDRAND (arm64: RNDR) seeds the guest's random numbers at
  // once; without it, a program that asks for them (mke2fs for its UUID)
  // waits seconds. (pauth-impdef: arm64's pointer signing the quick way,
  // which TCG runs many times faster than the architecture's own.)
#if defined(__aarch64__)
  const char *machine = "virt", *cpu = "max,pauth-impdef=on";
#else
  const char *machine = "pc", *cpu = "max";
#endif
  // The control socket has wait=on: QEMU holds the machine until connect("ctl") succeeds, so no
  // early output is missed. The kernel's messages go to hvc1, the log file. With panic=-1 and
  // -no-reboot a guest that panics ends QEMU, which closes the control console and so ends a wait
  // on it before its deadline.
  std::vector<std::string> args = {qemuProgram, "-nodefaults", "-no-user-config", "-nic", "none",
                                   "-display", "none", "-accel", "tcg", "-M", machine, "-cpu", cpu, "-smp", "1",
                                   "-m", std::to_string(o.memoryMiB), "-no-reboot",
                                   "-kernel", base + kernelFile, "-initrd", dir_ + "/initrd",
                                   "-append", "console=hvc1 panic=-1",
                                   "-chardev", "socket,id=ctl,path=" + dir_ + "/ctl.sock,server=on,wait=on",
                                   "-chardev", "file,id=klog,path=" + dir_ + "/kernel.log",
                                   "-device", "virtio-serial-pci",
                                   "-device", "virtconsole,chardev=ctl",
                                   "-device", "virtconsole,chardev=klog"};
  for (const GuestSocket& s : o.sockets)
    args.insert(args.end(), {"-chardev", "socket,id=" + s.id + ",path=" + dir_ + "/" + s.id +
                                             ".sock,server=on,wait=off" + (s.telnet ? ",telnet=on" : "")});
  if (o.qmp) args.insert(args.end(), {"-qmp", "unix:" + dir_ + "/qmp.sock,server=on,wait=off"});
  // After the virtio-serial bus and its first two consoles: added consoles need that bus, and
  // addConsole() counts on this order.
  args.insert(args.end(), o.args.begin(), o.args.end());

  // These pointers lead into the strings of args, which must not change before the exec. Building
  // them ahead of the fork keeps allocation out of the child.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = dir_ + "/qemu.log";
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    why_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid == 0) {
    // QEMU dies with the test, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test ended before prctl() took effect, no death signal would come; a changed parent
    // shows that case.
    if (getppid() != parent) _exit(127);
    // A signal mask and ignored signals outlive an exec, so QEMU would otherwise inherit the
    // test's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    int null = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || out < 0) _exit(127);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;

  // connect() keeps a 60 s limit of its own; the wait for the ready mark below ends 180 s from
  // here.
  double deadline = now() + 60;
  int ctl = connect("ctl");
  if (ctl < 0) {
    fail("QEMU did not open its control console");
    return;
  }
  ctl_ = ctl;
  // Under a loaded machine a boot can take many times its 3 s.
  if (!readUntil("\n@@@ready\n", deadline + 120)) fail("the guest did not boot");
}

Guest::~Guest() {
  bool keep = ::testing::Test::HasFailure();
  // QEMU must be gone before its folder is removed.
  stop();
  // Empty when mkdtemp() failed: there is nothing to keep or remove.
  if (dir_.empty()) return;
  if (keep) {
    std::fprintf(stderr, "guest: its logs are kept in %s\n", dir_.c_str());
    return;
  }
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "guest: cannot remove %s\n", dir_.c_str());
}

// Can be called again, as the destructor does after fail(): the pid and descriptors are set to -1,
// so a reused number is neither killed nor closed. SIGKILL gives the guest no shutdown, so what it
// has not yet written to its disks is lost.
void Guest::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (ctl_ >= 0) close(ctl_);
  if (qmp_ >= 0) close(qmp_);
  ctl_ = qmp_ = -1;
}

std::string Guest::kernelLog() const {
  std::string log;
  readWhole(dir_ + "/kernel.log", log);
  return log;
}

// Has the guest's kernel print every task's state and stack (SysRq t, the
// keys sent through QMP), so that a guest that stopped answering shows
// where it stopped; SysRq h after it marks the end of that output.
void Guest::showTasks() {
  if (pid_ <= 0) return;
  for (const char* key : {"alt-sysrq-t", "alt-sysrq-h"})
    if (qmp(std::string("{\"execute\": \"human-monitor-command\", \"arguments\": {\"command-line\": \"sendkey ") +
            key + "\"}}",
            5)
            .empty())
      return;
  double deadline = now() + 10;
  while (now() < deadline) {
    std::string log = kernelLog();
    size_t shown = log.rfind("Show State");
    // "HELP" is looked for from the last dump on, so help text printed earlier does not end the
    // wait.
    if (shown != std::string::npos && log.find("HELP", shown) != std::string::npos) return;
    poll(nullptr, 0, 100);
  }
}

void Guest::fail(const std::string& what) {
  // The order matters: the task dump needs a live QEMU, the logs are read after it so that they
  // contain it, and stop() comes last.
  showTasks();
  std::string qemu;
  readWhole(dir_ + "/qemu.log", qemu);
  std::string klog = kernelLog();
  // What came before the task dump, and the dump, the start of each kept.
  size_t dump = klog.rfind("sysrq: Show State");
  // Without a dump the whole log counts as what came before, and `tasks` is empty.
  if (dump == std::string::npos) dump = klog.size();
  std::string before = klog.substr(0, dump), tasks = klog.substr(dump);
  // Of the log before the dump the last 6000 characters stay, the ones nearest the failure; of the
  // dump, the first 24000.
  if (before.size() > 6000) before = "..." + before.substr(before.size() - 6000);
  if (tasks.size() > 24000) tasks = tasks.substr(0, 24000) + "...";
  klog = before + tasks;
  std::string tail = pending_.size() > 2000 ? "..." + pending_.substr(pending_.size() - 2000) : pending_;
  why_ = what + "\n--- the control console's last unread output:\n" + tail + "\n--- QEMU:\n" + qemu +
         "\n--- kernel:\n" + klog;
  stop();
}

// Returns a connected descriptor that the caller owns, or -1 when the path does not fit, QEMU has
// ended or 60 s have passed.
int Guest::connect(const std::string& id) {
  std::string path = dir_ + "/" + id + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  double deadline = now() + 60;
  while (now() < deadline) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    // waitpid() both notices that QEMU has ended and reaps it. pid_ must then be forgotten, or
    // stop() would signal a number that may belong to another process.
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return -1;
    }
    // QEMU makes its sockets while it starts: look again shortly.
    poll(nullptr, 0, 20);
  }
  return -1;
}

bool Guest::readUntil(const std::string& marker, double deadline) {
  // Where the next search starts. With 100 bytes pending and a marker of 10 it becomes 91: a
  // marker cut off by the end of the data can begin in the last 9 bytes at the earliest.
  size_t from = 0;
  for (;;) {
    size_t at = pending_.find(marker, from);
    if (at != std::string::npos) {
      // Text ahead of the marker is dropped with it. When the marker does not come, pending_ is
      // left whole, and fail() shows its end.
      pending_.erase(0, at + marker.size());
      return true;
    }
    // What cannot hold the start of the marker is never looked at again.
    if (pending_.size() >= marker.size()) from = pending_.size() - marker.size() + 1;
    if (!fill(deadline)) return false;
  }
}

// Reads n bytes into `into` (appending), taking pending_ first.
bool Guest::readExactly(size_t n, std::string& into, double deadline) {
  while (pending_.size() < n)
    if (!fill(deadline)) return false;
  // More than n bytes may be pending; the rest stays for the next read.
  into.append(pending_, 0, n);
  pending_.erase(0, n);
  return true;
}

// Appends what the control console has to pending_, waiting until the
// deadline for it.
bool Guest::fill(double deadline) {
  char buf[65536];
  for (;;) {
    double left = deadline - now();
    if (left <= 0 || ctl_ < 0) return false;
    pollfd p{ctl_, POLLIN, 0};
    // The 1 added keeps a remainder under a millisecond from becoming a timeout of 0, which would
    // spin: 0.0004 s gives 1 ms.
    int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = read(ctl_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // 0 means that QEMU's end is closed, so the wait ends now and not at the deadline.
    if (got <= 0) return false;
    pending_.append(buf, static_cast<size_t>(got));
    return true;
  }
}

// Sends "ID LENGTH", a newline and the script: "ls /" as the first request goes out as "c1 4" and
// then its 4 bytes. The answer is "@@@c1 STATUS OUTLEN ERRLEN" on a line of its own, then the
// output and the error text. One deadline covers the whole exchange. A status of -1 with the
// reason in the error text means no usable answer; after such a failure the machine is stopped.
GuestRun Guest::run(const std::string& script, double timeoutSeconds) {
  if (ctl_ < 0) return {-1, "", "no guest: " + why_};
  std::string id = "c" + std::to_string(++next_);
  double deadline = now() + timeoutSeconds;
  if (!writeAll(ctl_, id + " " + std::to_string(script.size()) + "\n" + script)) {
    fail("cannot send a command to the guest");
    return {-1, "", why_};
  }
  std::string head;
  if (!readUntil("\n@@@" + id + " ", deadline)) {
    fail("no answer from the guest within " + std::to_string(timeoutSeconds) + " s to:\n" + script);
    return {-1, "", why_};
  }
  // Taken byte by byte, so that reading stops at the newline and the output after it stays in
  // pending_.
  while (head.empty() || head.back() != '\n')
    if (!readExactly(1, head, deadline)) {
      fail("the guest's answer broke off");
      return {-1, "", why_};
    }
  int status = -1;
  size_t outLen = 0, errLen = 0;
  if (std::sscanf(head.c_str(), "%d %zu %zu", &status, &outLen, &errLen) != 3) {
    fail("a garbled answer from the guest: " + head);
    return {-1, "", why_};
  }
  std::string body;
  // Read by length and not up to a mark, so the output may hold any bytes, even text that looks
  // like an answer's head.
  if (!readExactly(outLen + errLen, body, deadline)) {
    fail("the guest's answer broke off");
    return {-1, "", why_};
  }
  return {status, body.substr(0, outLen), body.substr(outLen)};
}

// As run(), with the path as a third word of the head. Success is an answer of three zeros; any
// other answer does not match and ends as a failure at the deadline, which stops the machine.
bool Guest::put(const std::string& guestPath, const std::string& bytes) {
  if (ctl_ < 0) return false;
  std::string id = "c" + std::to_string(++next_);
  double deadline = now() + 120;
  if (!writeAll(ctl_, id + " " + std::to_string(bytes.size()) + " " + guestPath + "\n" + bytes) ||
      !readUntil("\n@@@" + id + " 0 0 0\n", deadline)) {
    fail("cannot write " + guestPath + " in the guest");
    return false;
  }
  return true;
}

// Returns QMP's answer line, or "" when none came. An error answer is returned too, so a caller
// that cares must look at how it begins. It needs a guest started with the qmp option.
std::string Guest::qmp(const std::string& json, double timeoutSeconds) {
  double deadline = now() + timeoutSeconds;
  // One line of QMP's answers, read a byte at a time (they are short).
  auto line = [&](std::string& into) {
    into.clear();
    char c;
    while (now() < deadline) {
      pollfd p{qmp_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>((deadline - now()) * 1000) + 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || read(qmp_, &c, 1) != 1) return false;
      if (c == '\n') return true;
      into += c;
    }
    return false;
  };
  // QMP mixes event lines in with its answers; lines that begin with neither "return" nor "error"
  // are skipped.
  auto answer = [&](std::string& into) {
    while (line(into))
      if (into.rfind("{\"return\"", 0) == 0 || into.rfind("{\"error\"", 0) == 0) return true;
    return false;
  };
  std::string got;
  // The connection is made at the first call and kept. QMP greets first and refuses other commands
  // until qmp_capabilities is done, so the greeting and that answer must be read before `json` is
  // sent.
  if (qmp_ < 0) {
    qmp_ = connect("qmp");
    if (qmp_ < 0 || !line(got) || !writeAll(qmp_, "{\"execute\": \"qmp_capabilities\"}\n") || !answer(got))
      return "";
  }
  if (!writeAll(qmp_, json + "\n") || !answer(got)) return "";
  return got;
}
