#include "capfile.h"

#include <cerrno>
#include <climits>
#include <ctime>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The C runtime's write takes an unsigned count; a file is put on the disk
// with FlushFileBuffers, and only a file on a disk has anything to put there.
long writeSome(int fd, const void* p, size_t n) { return _write(fd, p, n > INT_MAX ? INT_MAX : static_cast<unsigned>(n)); }
int syncData(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(h) != FILE_TYPE_DISK || FlushFileBuffers(h)) return 0;
  errno = EIO;
  return -1;
}
#else
ssize_t writeSome(int fd, const void* p, size_t n) { return write(fd, p, n); }
int syncData(int fd) { return fdatasync(fd); }
#endif

const long long saveEveryMs = 1000;

int capFd = -1;
size_t saved = 0;              // buffer[0..saved) is in the file
long long lastSave = -saveEveryMs;
bool syncFailed = false;       // the disk may lack what a write handed it

long long nowMs() {
#ifdef _WIN32
  return static_cast<long long>(GetTickCount64());
#else
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
#endif
}

// Writes buffer[saved..count) and syncs it; saved follows what went in,
// also when a write fails half-way.
void save(const unsigned char* buffer, size_t count) {
  size_t before = saved;
  while (saved < count) {
    auto put = writeSome(capFd, buffer + saved, count - saved);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    saved += static_cast<size_t>(put);
  }
  // A device or a pipe (fsync: EINVAL) has nothing to sync. A sync that
  // fails can lose what the writes handed over, whatever comes after.
  if (saved > before && syncData(capFd) != 0 && errno != EINVAL && errno != EROFS) syncFailed = true;
}

}  // namespace

void capStart(FILE* f) {
  capFd = fileno(f);
  saved = 0;
  lastSave = nowMs() - saveEveryMs;
  syncFailed = false;
}

void capKeep(const unsigned char* buffer, size_t count) {
  if (count <= saved) return;
  long long now = nowMs();
  if (now - lastSave < saveEveryMs) return;
  lastSave = now;
  save(buffer, count);
}

int capWaitMs(size_t count) {
  if (count <= saved) return -1;
  long long left = lastSave + saveEveryMs - nowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

int capFinish(const unsigned char* buffer, size_t count, FILE* f) {
  save(buffer, count);
  bool whole = saved == count && !syncFailed;
  // Nothing was written through the stream, so closing it writes nothing.
  if (fclose(f) != 0) whole = false;
  capFd = -1;
  return whole ? 1 : 0;
}
