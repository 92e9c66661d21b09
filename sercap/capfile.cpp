#include "capfile.h"

#include <cerrno>

#include "fsys.h"
#include "streams.h"

namespace {

const long long saveEveryMs = 1000;

int capFd = -1;
size_t saved = 0;              // buffer[0..saved) is in the file
long long lastSave = -saveEveryMs;
bool syncFailed = false;       // the disk may lack what a write handed it
int firstError = 0;            // the errno of the first write or sync that failed

// Writes buffer[saved..count) and syncs it; saved follows what went in,
// also when a write fails half-way.
void save(const unsigned char* buffer, size_t count) {
  size_t before = saved;
  saved += fsWrite(capFd, buffer + saved, count - saved);
  if (saved < count && !firstError) firstError = errno;
  // A sync that fails can lose what the writes handed over, whatever comes
  // after.
  if (saved > before && !fsSyncData(capFd)) {
    if (!firstError) firstError = errno;
    syncFailed = true;
  }
}

}  // namespace

void capStart(FILE* f) {
  capFd = dosFd(f);
  saved = 0;
  lastSave = fsNowMs() - saveEveryMs;
  syncFailed = false;
  firstError = 0;
}

void capKeep(const unsigned char* buffer, size_t count) {
  if (count <= saved) return;
  long long now = fsNowMs();
  if (now - lastSave < saveEveryMs) return;
  lastSave = now;
  save(buffer, count);
}

int capWaitMs(size_t count) {
  if (count <= saved) return -1;
  long long left = lastSave + saveEveryMs - fsNowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

int capFinish(const unsigned char* buffer, size_t count, FILE* f) {
  save(buffer, count);
  bool whole = saved == count && !syncFailed;
  // Nothing was written through the stream, so closing it writes nothing.
  if (fclose(f) != 0) {
    if (!firstError) firstError = errno;
    whole = false;
  }
  capFd = -1;
  if (!whole) errno = firstError;
  return whole ? 1 : 0;
}
