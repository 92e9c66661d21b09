// fsys_linux — fsys.h on Linux: the POSIX calls, each retried after EINTR
// where it can be interrupted (retry_linux.h).
#include "fsys.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

}  // namespace

int fsStandardStreams() {
  // open gives the lowest free descriptor: in this order, the missing one.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      if (null >= 0) close(null);
      return 0;
    }
  }
  return 1;
}

int fsArgs(int*, char***) { return 1; }

int fsLockFolder(const char* fileName, int wait, FsFolder* folder) {
  *folder = fsNoFolder;
  char dirName[256];
  if (!folderOf(fileName, dirName, sizeof dirName)) return -1;
  int fd = open(dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int locked = again([&] { return flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB); });
  if (locked != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return !wait && err == EWOULDBLOCK ? 0 : -1;
  }
  *folder = fd;
  return 1;
}

// Closing the folder frees its lock.
void fsUnlockFolder(FsFolder folder) {
  if (folder != fsNoFolder) close(static_cast<int>(folder));
}

int fsKind(const char* name, unsigned* mode) {
  struct stat st;
  if (lstat(name, &st) != 0) return 0;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return -1;
  if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) *mode = st.st_mode & 07777;
  return 1;
}

const char* fsNotAFile(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode)) return "is a character device, not a regular file";
  if (S_ISBLK(st.st_mode)) return "is a block device, not a regular file";
  if (S_ISSOCK(st.st_mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

int fsLeadsTo(const char* link, const char* name) {
  struct stat l, target, at;
  return lstat(link, &l) == 0 && S_ISLNK(l.st_mode) && stat(link, &target) == 0 && lstat(name, &at) == 0 &&
         sameFile(target, at);
}

int fsCanReplace(const char* fileName) {
  char dirName[256];
  if (!folderOf(fileName, dirName, sizeof dirName)) return 0;
  // The rights of the run's own user (AT_EACCESS), as the calls will see them.
  if (faccessat(AT_FDCWD, dirName, W_OK | X_OK, AT_EACCESS) != 0) return 0;
  struct stat dir, file;
  if (stat(dirName, &dir) != 0) return 0;
  // In a sticky folder only a name's owner, the folder's owner or root may
  // rename over it or delete it; a backup (a second name of the file) is
  // then the file's owner's too.
  uid_t me = geteuid();
  if ((dir.st_mode & S_ISVTX) && me != 0 && me != dir.st_uid && lstat(fileName, &file) == 0 && me != file.st_uid) {
    errno = EPERM;
    return 0;
  }
  return 1;
}

namespace {

bool isAclName(const char* name) { return strncmp(name, "system.posix_acl_", strlen("system.posix_acl_")) == 0; }

// The attribute lists and one value at a time: at most what the system
// allows (XATTR_LIST_MAX, XATTR_SIZE_MAX), kept out of the stack.
char oldNames[65536], newNames[65536], value[65536];

bool listed(const char* names, ssize_t n, const char* name) {
  for (const char* p = names; p < names + n; p += strlen(p) + 1)
    if (strcmp(p, name) == 0) return true;
  return false;
}

// The extended attributes of `from` onto `to`; fsLost* bits of those lost.
unsigned copyAttributes(const char* from, int to) {
  unsigned lost = 0;
  ssize_t n = listxattr(from, oldNames, sizeof oldNames);
  if (n < 0) {
    // A file system without them has none to keep.
    if (errno == ENOTSUP) return 0;
    return fsLostAcl | fsLostAttributes;
  }
  // An ACL the new file got from its folder's default one, which the old
  // file had not, goes: it would give others access the file never gave.
  ssize_t m = flistxattr(to, newNames, sizeof newNames);
  for (const char* p = newNames; m > 0 && p < newNames + m; p += strlen(p) + 1)
    if (isAclName(p) && !listed(oldNames, n, p) && fremovexattr(to, p) != 0) lost |= fsLostAcl;
  for (const char* p = oldNames; p < oldNames + n; p += strlen(p) + 1) {
    ssize_t len = getxattr(from, p, value, sizeof value);
    if (len < 0 || fsetxattr(to, p, value, static_cast<size_t>(len), 0) != 0) lost |= isAclName(p) ? fsLostAcl : fsLostAttributes;
  }
  return lost;
}

}  // namespace

unsigned fsKeepStanding(const char* from, int to, unsigned mode) {
  struct stat old, now;
  if (stat(from, &old) != 0) return 0;
  if (fstat(to, &now) != 0) return fsLostOwner | fsLostGroup | fsLostAcl | fsLostAttributes | fsLostBits;
  unsigned lost = 0;
  // First the owner: a change of owner takes the set-user-ID and set-group-ID
  // bits and a file capability (security.capability) off, which come back after.
  if (old.st_uid != now.st_uid || old.st_gid != now.st_gid) {
    if (fchown(to, old.st_uid, old.st_gid) != 0) {
      if (old.st_uid != now.st_uid) lost |= fsLostOwner;
      if (old.st_gid != now.st_gid && fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) lost |= fsLostGroup;
    }
  }
  lost |= copyAttributes(from, to);
  // Setting an ACL sets the group bits from its mask, as the old file's are;
  // a change only where something did change them.
  if (fstat(to, &now) != 0 || (now.st_mode & 07777) != mode) {
    if (fchmod(to, static_cast<mode_t>(mode)) != 0 || fstat(to, &now) != 0 || (now.st_mode & 07777) != mode)
      lost |= fsLostBits;
  }
  return lost;
}

unsigned fsNewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int fsOpenRegular(const char* name, unsigned* mode) {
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
  return fd;
}

int fsOpenWrite(const char* name) { return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

int fsOpenAlone(const char* name, int* held) {
  *held = 0;
  int fd = again([&] { return open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); });
  if (fd < 0) return -1;
  int r = again([&] { return flock(fd, LOCK_EX | LOCK_NB); });
  if (r != 0) {
    int e = errno;
    if (e == EWOULDBLOCK) *held = 1;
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

int fsCreate(const char* name, unsigned mode) {
  mode_t mask = umask(0);
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  umask(mask);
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
int fsSyncFolder(FsFolder folder) { return fsync(static_cast<int>(folder)) == 0 || errno == EINVAL; }

// A file's permission bits are its own, whatever becomes of its names.
int fsRemove(const char* name, const char*) { return unlink(name) == 0 || errno == ENOENT; }

long long fsNowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long long fsNowMs() { return fsNowNs() / 1000000; }

int fsNoWaitFd(int fd) {
  struct stat st, ownSt;
  if (fstat(fd, &st) != 0 || !(isatty(fd) || S_ISFIFO(st.st_mode))) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int own = again([&] { return open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (own < 0) return -1;
  if (fstat(own, &ownSt) != 0 || ownSt.st_dev != st.st_dev || ownSt.st_ino != st.st_ino ||
      ownSt.st_rdev != st.st_rdev) {
    close(own);
    return -1;
  }
  return own;
}

long fsWriteNow(int fd, const void* p, size_t n) {
  ssize_t put = write(fd, p, n);
  if (put >= 0) return static_cast<long>(put);
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}
