// fsys_linux — fsys.h on Linux: the POSIX calls, each retried after EINTR
// where it can be interrupted (retry_linux.h).
#include "fsys.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "exitlist.h"
#include "intl.h"
#include "retry_linux.h"

namespace {

// The folder part of `fileName` ("." for none). 0 if it does not fit.
int folderOf(const char* fileName, char* dirName, size_t space) {
  const char* slash = strrchr(fileName, '/');
  if (!slash) strcpy(dirName, ".");
  else if (slash == fileName) strcpy(dirName, "/");
  else {
    size_t n = static_cast<size_t>(slash - fileName);
    if (n >= space) {
      errno = ENAMETOOLONG;
      return 0;
    }
    memcpy(dirName, fileName, n);
    dirName[n] = 0;
  }
  return 1;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name a process runs under (/proc/PID/comm), or "" if it cannot be told.
void processName(long pid, char* name, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/comm", pid);
  name[0] = 0;
  FILE* f = fopen(path, "re");
  if (!f) return;
  if (fgets(name, static_cast<int>(size), f)) name[strcspn(name, "\n")] = 0;
  fclose(f);
}

// The process whose flock is on the file (st_dev, st_ino): /proc/locks, one
// lock a line, "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; waiters'
// lines ("1: -> FLOCK ...") left out. 0 if none is found. Read in one call,
// however many locks the system has (up to a thousand or so), so that a run
// makes the same calls whatever other programs lock meanwhile.
char locksText[65536];

long flockHolder(const struct stat& st) {
  int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = again([&] { return read(fd, locksText, sizeof locksText - 1); });
  close(fd);
  if (n <= 0) return 0;
  locksText[n] = 0;
  for (char* line = locksText; line && *line;) {
    char* next = strchr(line, '\n');
    if (next) *next++ = 0;
    char kind[16];
    long pid;
    unsigned maj, min;
    unsigned long ino;
    if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min, &ino) == 5 &&
        strcmp(kind, "FLOCK") == 0 && maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino)
      return pid;
    line = next;
  }
  return 0;
}

}  // namespace

int fsLockHolder(const char* path, char* text, size_t size, char* program, size_t room) {
  struct stat st;
  long pid = stat(path, &st) == 0 ? flockHolder(st) : 0;
  if (pid <= 0) return 0;
  fsProcessHolder(pid, text, size);
  if (program) processName(pid, program, room);
  return 1;
}

void fsProcessHolder(long pid, char* text, size_t size) {
  char name[64];
  processName(pid, name, sizeof name);
  if (name[0]) snprintf(text, size, tr("held by %s, pid %ld"), name, pid);
  else snprintf(text, size, tr("held by pid %ld"), pid);
}

int fsStandardStreams() {
  // One call looks at all three: poll marks each that is not open.
  pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // One that fails (no memory for it) tells nothing of them, and is no
  // reason to end the run without a word: each is then looked at alone.
  if (again([&] { return poll(fds, 3, 0); }) < 0)
    for (pollfd& p : fds) p.revents = fcntl(p.fd, F_GETFD) == -1 && errno == EBADF ? POLLNVAL : 0;
  // open gives the lowest free descriptor: in this order, the missing one.
  for (int fd = 0; fd <= 2; fd++) {
    if (!(fds[fd].revents & POLLNVAL)) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      if (null >= 0) close(null);
      return 0;
    }
  }
  return 1;
}

int fsArgs(int*, char***) { return 1; }

namespace {

// The name that stands for a taken folder, inside it.
const char lockName[] = ".exchtools.lock";

// A folder taken: the folder itself (its renames are synced through it) and
// the lock file whose flock is the taking, with what fstat told of them as
// they were taken: the folder's bits and owner, the lock file's identity.
struct Taken {
  int dir = -1, lock = -1;
  mode_t dirMode = 0;
  uid_t dirOwner = 0;
  dev_t lockDev = 0;
  ino_t lockIno = 0;
};
Taken taken[4];

// The step of the last fsLockFolder that failed on a lock file that is
// there and is one, for fsFolderLockWhy.
enum LockStep { lockStepNone, lockStepLook, lockStepLock };
LockStep lockStepFailed = lockStepNone;

// The bits of a new lock file: readable, so flockable, by each class of
// users that may write the folder, and by no one else.
mode_t lockMode(const struct stat& dir, bool folderGroup) {
  mode_t m = 0400;
  if ((dir.st_mode & S_IWGRP) && folderGroup) m |= 0040;
  if (dir.st_mode & S_IWOTH) m |= 0044;
  return m;
}

// Takes the lock file of the folder open at `dir` (`d` its fstat): 1 taken,
// *lockSt then the file's fstat; 0 another run has it (with `wait`, after
// waiting till it is given back); -1 failed.
// Only one who may write the folder can make the file, and its bits let
// only such users open it: no one who may merely read the folder can hold
// up a run there. A file that a killed run left is nobody's flock: the next
// run takes it as it stands and deletes it at its end.
int takeLock(int dir, const struct stat& d, int wait, int* lockFd, struct stat* lockSt) {
  for (;;) {
    bool made = true;
    int fd = again([&] {
      return openat(dir, lockName, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0400);
    });
    if (fd < 0 && errno == EEXIST) {
      made = false;
      fd = again([&] { return openat(dir, lockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
      if (fd < 0 && errno == ENOENT) continue;  // given back meanwhile
    }
    if (fd < 0) return -1;
    struct stat f, at;
    if (fstat(fd, &f) != 0) {
      int e = errno;
      close(fd);
      errno = e;
      lockStepFailed = lockStepLook;
      return -1;
    }
    if (!S_ISREG(f.st_mode)) {
      close(fd);
      errno = EEXIST;  // something else than a lock stands at its name
      return -1;
    }
    if (made) {
      // A folder that is not set-group-ID gives the file the runner's group;
      // the folder's own group is the one its bits speak of.
      bool folderGroup = f.st_gid == d.st_gid || fchown(fd, static_cast<uid_t>(-1), d.st_gid) == 0;
      mode_t m = lockMode(d, folderGroup);
      if ((f.st_mode & 07777) != m) fchmod(fd, m);
    }
    int locked = again([&] { return flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB); });
    if (locked != 0) {
      int e = errno;
      close(fd);
      errno = e;
      if (wait || e != EWOULDBLOCK) lockStepFailed = lockStepLock;
      return !wait && e == EWOULDBLOCK ? 0 : -1;
    }
    // The run that had it deletes it as it gives it back: a lock got on a
    // file that has left the name is no lock of the folder's.
    if (fstatat(dir, lockName, &at, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(at, f)) {
      *lockFd = fd;
      *lockSt = f;
      return 1;
    }
    close(fd);
  }
}

}  // namespace

int fsLockFolder(const char* fileName, int wait, FsFolder* folder) {
  *folder = fsNoFolder;
  lockStepFailed = lockStepNone;
  char dirName[fsNameMax];
  if (!folderOf(fileName, dirName, sizeof dirName)) return -1;
  int slot = 0;
  while (slot < 4 && taken[slot].dir >= 0) slot++;
  if (slot == 4) {
    errno = EMFILE;
    return -1;
  }
  int dir = open(dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat d, l;
  int lock = -1;
  int got = fstat(dir, &d) == 0 ? takeLock(dir, d, wait, &lock, &l) : -1;
  if (got != 1) {
    int err = errno;
    close(dir);
    errno = err;
    return got;
  }
  taken[slot] = {dir, lock, d.st_mode, d.st_uid, l.st_dev, l.st_ino};
  *folder = slot;
  return 1;
}

// The name goes first, while the lock is still held: a run waiting for it
// finds it gone and makes its own.
void fsUnlockFolder(FsFolder folder) {
  if (folder < 0 || folder >= 4 || taken[folder].dir < 0) return;
  Taken& t = taken[folder];
  struct stat at;
  if (fstatat(t.dir, lockName, &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == t.lockDev && at.st_ino == t.lockIno)
    unlinkat(t.dir, lockName, 0);
  close(t.lock);
  close(t.dir);
  t = Taken();
}

int fsFolderHolder(const char* fileName, char* text, size_t size) {
  char dirName[fsNameMax], lockPath[fsNameMax + sizeof lockName + 1];
  if (!folderOf(fileName, dirName, sizeof dirName)) return 0;
  snprintf(lockPath, sizeof lockPath, "%s/%s", dirName, lockName);
  return fsLockHolder(lockPath, text, size);
}

int fsFolderLockWhy(const char* fileName, char* text, size_t size) {
  char dirName[fsNameMax], lockPath[fsNameMax + sizeof lockName + 1];
  if (!folderOf(fileName, dirName, sizeof dirName)) return 0;
  snprintf(lockPath, sizeof lockPath, "%s/%s", dirName, lockName);
  struct stat st;
  if (lstat(lockPath, &st) != 0) return 0;
  if (lockStepFailed != lockStepNone && S_ISREG(st.st_mode)) {
    if (lockStepFailed == lockStepLook) snprintf(text, size, tr("its lock file %s cannot be looked at (fstat)"), lockName);
    else snprintf(text, size, tr("its lock file %s cannot be locked (flock)"), lockName);
    return 1;
  }
  unsigned uid = static_cast<unsigned>(st.st_uid), mode = static_cast<unsigned>(st.st_mode & 07777);
  if (S_ISLNK(st.st_mode))
    snprintf(text, size, tr("its lock file %s is a symbolic link, uid %u's, which no run follows"), lockName, uid);
  else if (S_ISDIR(st.st_mode))
    snprintf(text, size, tr("its lock file %s is uid %u's folder, not a file"), lockName, uid);
  else if (S_ISFIFO(st.st_mode))
    snprintf(text, size, tr("its lock file %s is uid %u's FIFO, not a file"), lockName, uid);
  else if (S_ISSOCK(st.st_mode))
    snprintf(text, size, tr("its lock file %s is uid %u's socket, not a file"), lockName, uid);
  else if (!S_ISREG(st.st_mode))
    snprintf(text, size, tr("its lock file %s is uid %u's device, not a file"), lockName, uid);
  else if (faccessat(AT_FDCWD, lockPath, R_OK, AT_EACCESS) != 0)
    snprintf(text, size, tr("its lock file %s is uid %u's, mode %04o, which this run may not open"), lockName, uid, mode);
  else
    return 0;
  return 1;
}

int fsKind(const char* name, unsigned* mode) {
  struct stat st;
  if (lstat(name, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -2;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return -1;
  // Only a link is looked through, to the file it leads to.
  if (S_ISREG(st.st_mode) || (stat(name, &st) == 0 && S_ISREG(st.st_mode))) *mode = st.st_mode & 07777;
  return 1;
}

const char* fsNotAFile(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return tr("is a folder, not a file");
  if (S_ISFIFO(st.st_mode)) return tr("is a FIFO, not a regular file");
  if (S_ISCHR(st.st_mode)) return tr("is a character device, not a regular file");
  if (S_ISBLK(st.st_mode)) return tr("is a block device, not a regular file");
  if (S_ISSOCK(st.st_mode)) return tr("is a socket, not a regular file");
  return tr("is not a regular file");
}

int fsLeadsTo(const char* link, const char* name) {
  struct stat l, target, at;
  return lstat(link, &l) == 0 && S_ISLNK(l.st_mode) && stat(link, &target) == 0 && lstat(name, &at) == 0 &&
         sameFile(target, at);
}

int fsCanReplace(FsFolder folder, const char* fileName) {
  if (folder < 0 || folder >= 4 || taken[folder].dir < 0) {
    errno = EBADF;
    return 0;
  }
  const Taken& t = taken[folder];
  // The rights of the run's own user (AT_EACCESS), as the calls will see them.
  if (faccessat(t.dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return 0;
  // In a sticky folder only a name's owner, the folder's owner or root may
  // rename over it or delete it; a backup (a second name of the file) is
  // then the file's owner's too.
  if (!(t.dirMode & S_ISVTX)) return 1;
  uid_t me = geteuid();
  struct stat file;
  if (me != 0 && me != t.dirOwner && lstat(fileName, &file) == 0 && me != file.st_uid) {
    errno = EPERM;
    return 0;
  }
  return 1;
}

namespace {

bool isAclName(const char* name) { return strncmp(name, "system.posix_acl_", strlen("system.posix_acl_")) == 0; }

// The attribute lists and one value at a time: at most what the system
// allows, kept out of the stack.
char oldNames[XATTR_LIST_MAX], value[XATTR_SIZE_MAX];

// The extended attributes of `from` onto `to`, a file of fsCreateAlone,
// which has none of the ACL names yet; fsLost* bits of those lost. *acl
// tells whether an ACL was set, which sets the group bits from its mask.
unsigned copyAttributes(const char* from, int to, bool* acl) {
  unsigned lost = 0;
  ssize_t n = listxattr(from, oldNames, sizeof oldNames);
  if (n < 0) {
    // A file system without them has none to keep.
    if (errno == ENOTSUP) return 0;
    return fsLostAcl | fsLostAttributes;
  }
  for (const char* p = oldNames; p < oldNames + n; p += strlen(p) + 1) {
    if (isAclName(p)) *acl = true;
    ssize_t len = getxattr(from, p, value, sizeof value);
    if (len < 0 || fsetxattr(to, p, value, static_cast<size_t>(len), 0) != 0) lost |= isAclName(p) ? fsLostAcl : fsLostAttributes;
  }
  return lost;
}

}  // namespace

unsigned fsKeepStanding(const char* from, int to, unsigned mode) {
  struct stat old, now;
  // A file that has gone meanwhile has no standing to give, but the new one
  // still gets its bits, for it was made the runner's alone.
  // One that cannot be looked at is no such file.
  if (stat(from, &old) != 0) {
    if (errno != ENOENT) return fsStandingUnknown;
    return fchmod(to, static_cast<mode_t>(mode)) == 0 ? 0 : fsLostBits;
  }
  if (fstat(to, &now) != 0) return fsStandingUnknown;
  unsigned lost = 0;
  // First the owner: a change of owner takes the set-user-ID and set-group-ID
  // bits and a file capability (security.capability) off, which come back after.
  bool changed = false;
  if (old.st_uid != now.st_uid || old.st_gid != now.st_gid) {
    changed = true;
    if (fchown(to, old.st_uid, old.st_gid) != 0) {
      if (old.st_uid != now.st_uid) lost |= fsLostOwner;
      if (old.st_gid != now.st_gid && fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) lost |= fsLostGroup;
    }
  }
  // Setting an ACL sets the group bits from its mask, as the old file's are.
  lost |= copyAttributes(from, to, &changed);
  // The bits, where they are not so yet or something above may have changed
  // them. A set-group-ID bit is taken off without a failure where the runner
  // is not in the file's group: that one is looked at again.
  if (changed || (now.st_mode & 07777) != mode) {
    if (fchmod(to, static_cast<mode_t>(mode)) != 0) lost |= fsLostBits;
    else if ((mode & S_ISGID) && (fstat(to, &now) != 0 || (now.st_mode & 07777) != mode)) lost |= fsLostBits;
  }
  return lost;
}

unsigned fsNewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int fsOpenRegular(const char* name, unsigned* mode, unsigned long long* length) {
  // Looked at before it is opened: the open of a FIFO waits for a writer,
  // that of a device may reach hardware. Looked at once more when open, in
  // case something else has taken the name meanwhile. (Reads of a regular
  // file never wait, whatever O_NONBLOCK says.)
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (mode) *mode = st.st_mode & 07777;
  if (length) *length = st.st_size < 0 ? ULLONG_MAX : static_cast<unsigned long long>(st.st_size);
  return fd;
}

int fsOpenWrite(const char* name) { return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

int fsOpenAlone(const char* name, int wait, int* refused) {
  *refused = 0;
  // In a folder with the sticky bit (like /tmp) anyone may have put the name
  // there: only the runner's own file is written, never through a link.
  char dirName[fsNameMax];
  struct stat dir, at;
  bool sticky = folderOf(name, dirName, sizeof dirName) && stat(dirName, &dir) == 0 && (dir.st_mode & S_ISVTX);
  if (sticky && lstat(name, &at) == 0 && (S_ISLNK(at.st_mode) || at.st_uid != geteuid())) {
    *refused = fsNotOwn;
    errno = S_ISLNK(at.st_mode) ? ELOOP : EPERM;
    return -1;
  }
  // A FIFO no program reads would hold the open up: said first.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (sticky ? O_NOFOLLOW : 0) | (wait ? 0 : O_NONBLOCK);
  int fd = again([&] { return open(name, flags, 0666); });
  if (fd < 0) {
    if (errno == ENXIO && !wait) *refused = fsNoReader;
    if (errno == ELOOP && sticky) *refused = fsNotOwn;
    return -1;
  }
  if (!wait) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (sticky && (fstat(fd, &at) != 0 || at.st_uid != geteuid())) {
    close(fd);
    *refused = fsNotOwn;
    errno = EPERM;
    return -1;
  }
  int r = again([&] { return flock(fd, LOCK_EX | LOCK_NB); });
  if (r != 0) {
    int e = errno;
    if (e == EWOULDBLOCK) *refused = fsHeld;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int fsEmpty(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  if (!S_ISREG(st.st_mode)) return 1;
  int r = again([&] { return ftruncate(fd, 0); });
  return r == 0 && lseek(fd, 0, SEEK_SET) == 0 ? 1 : 0;
}

namespace {

int createNew(const char* name, mode_t mode) {
  return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int createExactly(const char* name, mode_t mode) {
  mode_t mask = umask(0);
  int fd = createNew(name, mode);
  umask(mask);
  return fd;
}

}  // namespace

int fsCreate(const char* name, unsigned mode) { return createExactly(name, static_cast<mode_t>(mode)); }

int fsCreateAlone(const char* name, unsigned) {
  // The umask may take more off, never add: fsKeepStanding sets the bits.
  int fd = createNew(name, 0600);
  // The access ACL a folder's default ACL gave it is masked to nothing by
  // those bits; it goes before anything is written, so that not even a
  // later change of the bits can open it to the users it names.
  if (fd >= 0 && fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP) {
    int e = errno;
    close(fd);
    unlink(name);
    errno = e;
    return -1;
  }
  return fd;
}

int fsLink(const char* from, const char* to) {
  if (link(from, to) == 0) return 1;
  return errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS ? -1 : 0;
}

long fsReadAt(int fd, void* buf, size_t n, long long at) {
  return static_cast<long>(again([&] { return pread(fd, buf, n, static_cast<off_t>(at)); }));
}

size_t fsWrite(int fd, const void* p, size_t n) {
  size_t done;
  writeAll(fd, p, n, &done);
  return done;
}

unsigned long long fsLength(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return ULLONG_MAX;
  return static_cast<unsigned long long>(st.st_size);
}

// A pipe or a device has nothing to sync (EINVAL), nor has a file on a
// read-only file system (EROFS).
int fsSync(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }
int fsSyncData(int fd) { return fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS; }

int fsClose(int fd) { return close(fd) == 0; }

int fsReplace(const char* from, const char* to) {
  if (rename(from, to) == 0) return 1;
  return errno == EISDIR || errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST ? -1 : 0;
}

// (A file system that cannot sync a folder says EINVAL.)
int fsSyncFolder(FsFolder folder) {
  if (folder < 0 || folder >= 4 || taken[folder].dir < 0) {
    errno = EBADF;
    return 0;
  }
  return fsync(taken[folder].dir) == 0 || errno == EINVAL;
}

unsigned fsLinks(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<unsigned>(st.st_nlink) : 1;
}

int fsSyncFolderOf(const char* fileName) {
  char dirName[fsNameMax];
  if (!folderOf(fileName, dirName, sizeof dirName)) return 0;
  int dir = open(dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int ok = fsync(dir) == 0 || errno == EINVAL;
  close(dir);
  return ok;
}

// A file's permission bits are its own, whatever becomes of its names.
int fsRemove(const char* name, const char*) { return unlink(name) == 0 || errno == ENOENT; }

long long fsNowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long long fsNowMs() { return fsNowNs() / 1000000; }

namespace {

// Descriptors of fsNoWaitFd that are sockets, whose sends are each told not
// to wait (MSG_DONTWAIT); one bit per descriptor below 64.
unsigned long long socketFds = 0;

// Descriptions whose O_NONBLOCK this run set, shared with whoever else has
// them (the shell), and cleared again at the exit.
int sharedFds[3] = {-1, -1, -1};

void clearShared() {
  for (int& fd : sharedFds)
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      fd = -1;
    }
}

// A new open of what `fd` writes to, through `path`, if it is the same.
int reopen(const char* path, int fd, const struct stat& st) {
  int own = again([&] { return open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (own < 0) return -1;
  struct stat ownSt;
  unsigned a = 0, b = 1;
  bool same = fstat(own, &ownSt) == 0 &&
              (S_ISCHR(st.st_mode) ? ioctl(fd, TIOCGDEV, &a) == 0 && ioctl(own, TIOCGDEV, &b) == 0 && a == b
                                   : ownSt.st_dev == st.st_dev && ownSt.st_ino == st.st_ino);
  if (!same) {
    close(own);
    return -1;
  }
  return own;
}

}  // namespace

int fsNoWaitFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (S_ISSOCK(st.st_mode)) {
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own >= 0 && own < 64) socketFds |= 1ULL << own;
    else if (own >= 0) close(own), own = -1;
    return own;
  }
  bool terminal = isatty(fd);
  if (!terminal && !S_ISFIFO(st.st_mode)) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int own = reopen(path, fd, st);
  // A terminal the runner may not open by its name (another user's, after
  // su) is still its controlling terminal.
  if (own < 0 && terminal) own = reopen("/dev/tty", fd, st);
  if (own >= 0) return own;
  // Nothing of its own can be had: the one description is made not to wait,
  // for this run only.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if (!(flags & O_NONBLOCK)) {
    int slot = 0;
    while (slot < 3 && sharedFds[slot] >= 0) slot++;
    if (slot == 3 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    giveBackAtExit(clearShared);
    sharedFds[slot] = fd;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

long fsWriteNow(int fd, const void* p, size_t n) {
  bool socket = fd >= 0 && fd < 64 && (socketFds >> fd & 1);
  ssize_t put = socket ? send(fd, p, n, MSG_DONTWAIT) : write(fd, p, n);
  if (put >= 0) return static_cast<long>(put);
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

// What fsWriteNow took has gone to the system already.
int fsWritePending(int) { return 0; }
