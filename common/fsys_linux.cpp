// fsys_linux — fsys.h on Linux: the POSIX calls, each retried after EINTR
// where it can be interrupted.
#include "fsys.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int fsArgs(int*, char***) { return 1; }

FsFolder fsLockFolder(const char* fileName) {
  char dirName[256];
  const char* slash = strrchr(fileName, '/');
  if (!slash) strcpy(dirName, ".");
  else if (slash == fileName) strcpy(dirName, "/");
  else {
    size_t n = static_cast<size_t>(slash - fileName);
    if (n >= sizeof dirName) return fsNoFolder;
    memcpy(dirName, fileName, n);
    dirName[n] = 0;
  }
  int fd = open(dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fsNoFolder;
  int locked;
  while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    close(fd);
    return fsNoFolder;
  }
  return fd;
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
  int fd;
  do fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int r;
  do r = flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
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
  int r;
  do r = ftruncate(fd, 0);
  while (r != 0 && errno == EINTR);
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
  for (;;) {
    ssize_t got = pread(fd, buf, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

size_t fsWrite(int fd, const void* p, size_t n) {
  const char* from = static_cast<const char*>(p);
  size_t done = 0;
  while (done < n) {
    ssize_t put = write(fd, from + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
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

long long fsNowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int fsNoWaitFd(int fd) {
  struct stat st, again;
  if (fstat(fd, &st) != 0 || !(isatty(fd) || S_ISFIFO(st.st_mode))) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int own;
  do own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (own < 0 && errno == EINTR);
  if (own < 0) return -1;
  if (fstat(own, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino ||
      again.st_rdev != st.st_rdev) {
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
