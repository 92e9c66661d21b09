#include "rewrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "messages.h"
#include "streams.h"

namespace {

void clear(Rewrite* r) {
  r->in = r->out = nullptr;
  r->dirFd = -1;
  r->tmpName[0] = 0;
}

// Opens the folder that holds the file and locks it, waiting while another
// run holds it. 0 if it cannot.
int takeFolder(Rewrite* r) {
  size_t n = strlen(r->fileName);
  if (n + sizeof ".tmp" > sizeof r->tmpName) return 0;
  memcpy(r->tmpName, r->fileName, n);
  memcpy(r->tmpName + n, ".tmp", sizeof ".tmp");

  char dirName[sizeof r->tmpName];
  const char* slash = strrchr(r->fileName, '/');
  if (!slash) strcpy(dirName, ".");
  else if (slash == r->fileName) strcpy(dirName, "/");
  else {
    memcpy(dirName, r->fileName, static_cast<size_t>(slash - r->fileName));
    dirName[slash - r->fileName] = 0;
  }
  r->dirFd = open(dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (r->dirFd < 0) return 0;
  int locked;
  while ((locked = flock(r->dirFd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return locked == 0;
}

// Ends the run: closes the streams and the folder, which frees the lock.
void release(Rewrite* r) {
  if (r->out) fclose(r->out);
  if (r->in) fclose(r->in);
  if (r->dirFd >= 0) close(r->dirFd);
  clear(r);
}

// Creates `name`, which must not exist (not even as a symbolic link), with
// exactly the permission bits `mode`: they are the file's from its creation,
// whatever the umask. Returns the descriptor, or -1.
int createWithMode(const char* name, mode_t mode) {
  mode_t mask = umask(0);
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  umask(mask);
  return fd;
}

// The permission bits of a new file: 0666 less the umask.
mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return 1;
}

// Where the file system has no hard links: the backup is a copy of the old
// file, read from `fd` without moving its offset. 0 if it cannot be made,
// nothing then left of it.
int copyBackup(int fd, const char* bakName, mode_t mode) {
  int bak = createWithMode(bakName, mode);
  if (bak < 0) return 0;
  char buf[8192];
  off_t at = 0;
  int ok = 1;
  for (;;) {
    ssize_t got = pread(fd, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = 0;
    if (got <= 0) break;
    if (!writeAll(bak, buf, static_cast<size_t>(got))) {
      ok = 0;
      break;
    }
    at += got;
  }
  if (close(bak) != 0) ok = 0;
  if (!ok) unlink(bakName);
  return ok;
}

// Creates the temporary file and its stream. Prints and returns 0 if it cannot.
int openNew(Rewrite* r, mode_t mode) {
  int fd = createWithMode(r->tmpName, mode);
  if (fd < 0) {
    conPrint(Err_OpenFile, r->fileName);
    return 0;
  }
  r->out = dosFdOpen(fd, "wt");
  if (!r->out) {
    close(fd);
    conPuts(Err_NoMemory);
    return 0;
  }
  return 1;
}

}  // namespace

int rewriteOpen(Rewrite* r) {
  clear(r);
  if (!takeFolder(r)) {
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  // Only a regular file holds a text to rewrite. A FIFO or a device is not
  // even opened: the open could wait for a writer, or reach hardware.
  struct stat st;
  if (stat(r->fileName, &st) != 0 || !S_ISREG(st.st_mode)) {
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  int fd = open(r->fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  r->in = dosFdOpen(fd, "rt");
  if (!r->in) {
    close(fd);
    conPuts(Err_NoMemory);
    release(r);
    return 0;
  }

  // What a killed run left is not needed: the file holds a whole text.
  unlink(r->bakName);
  unlink(r->tmpName);
  mode_t mode = st.st_mode & 07777;
  if (link(r->fileName, r->bakName) != 0) {
    bool noLinks = errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS;
    if (!noLinks) {
      conPrint(Err_OpenFile, r->fileName);
      release(r);
      return 0;
    }
    if (!copyBackup(fd, r->bakName, mode)) {
      conPrint(Err_OpenFile, r->bakName);
      release(r);
      return 0;
    }
  }
  if (!openNew(r, mode)) {
    rewriteDrop(r);
    return 0;
  }
  return 1;
}

int replaceOpen(Rewrite* r) {
  clear(r);
  if (!takeFolder(r)) {
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  // A folder, a FIFO or a device is something else than the file: it is not
  // replaced. A symbolic link is, by the new file; the bits of a regular file
  // it names are kept.
  struct stat st;
  mode_t mode = newFileMode();
  if (lstat(r->fileName, &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      conPrint(Err_OpenFile, r->fileName);
      release(r);
      return 0;
    }
    if (stat(r->fileName, &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  unlink(r->tmpName);
  if (!openNew(r, mode)) {
    rewriteDrop(r);
    return 0;
  }
  return 1;
}

int rewriteFinish(Rewrite* r, const char* done) {
  bool written = ferror(r->out) == 0;
  if (fclose(r->out) != 0) written = false;
  r->out = nullptr;
  if (!written) {
    rewriteDrop(r);
    conPrint(Err_WriteFile, r->fileName);
    return 0;
  }
  if (rename(r->tmpName, r->fileName) != 0) {
    bool inTheWay = errno == EISDIR || errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST;
    rewriteDrop(r);
    conPrint(inTheWay ? Err_OpenFile : Err_WriteFile, r->fileName);
    return 0;
  }
  // The rename is only sure to outlive a power cut once the folder is on the
  // disk. Should that fail, the old text, still at hand, gets its name back.
  if (fsync(r->dirFd) != 0 && errno != EINVAL) {
    if (r->bakName && rename(r->bakName, r->fileName) == 0) fsync(r->dirFd);
    release(r);
    conPrint(Err_WriteFile, r->fileName);
    return 0;
  }
  if (done) {
    conPuts(done);
    conFlush();
  }
  if (r->bakName) unlink(r->bakName);
  release(r);
  return 1;
}

void rewriteDrop(Rewrite* r) {
  if (r->out) {
    fclose(r->out);
    r->out = nullptr;
  }
  if (r->tmpName[0]) unlink(r->tmpName);
  if (r->bakName) unlink(r->bakName);
  release(r);
}
