#include "capfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fsys.h"
#include "streams.h"
#include "why.h"

namespace {

const long long saveEveryMs = 1000;

int capFd = -1;
const char* capName = nullptr;
bool gone = false;             // the file has lost its name: the capture goes to it again at the end
long long lastLook = 0;        // when the file's names were last counted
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

// Whether the file still has a name, said once on standard error when it
// has none any more.
void lookForName(long long now) {
  lastLook = now;
  if (gone || fsLinks(capFd) != 0) return;
  gone = true;
  why(capName, "deleted while the capture goes on; the whole capture is written to this name again at its end");
}

// The capture whole into a new file at its name (or, when something else
// stands there now, at the first free name of NAME.1 .. NAME.9), put on the
// disk with the folder. 1 when all of it is there; where it went is said.
int writeAgain(const unsigned char* buffer, size_t count) {
  char name[160];
  int fd = -1;
  for (int i = 0; i < 10 && fd < 0; i++) {
    if (i == 0) snprintf(name, sizeof name, "%s", capName);
    else snprintf(name, sizeof name, "%s.%d", capName, i);
    fd = fsCreate(name, fsNewFileMode());
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return 0;
  bool whole = fsWrite(fd, buffer, count) == count && fsSync(fd);
  if (!fsClose(fd)) whole = false;
  if (whole && !fsSyncFolderOf(name)) whole = false;
  if (!whole) {
    if (!firstError) firstError = errno;
    return 0;
  }
  char said[240];
  snprintf(said, sizeof said, "the capture, deleted while it went on, is written anew to %s", name);
  why(capName, said);
  return 1;
}

}  // namespace

void capStart(FILE* f, const char* name) {
  capFd = dosFd(f);
  capName = name;
  gone = false;
  lastLook = fsNowMs();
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
  lookForName(now);
}

int capWaitMs(size_t count) {
  long long now = fsNowMs();
  if (count <= saved) {
    // Nothing to save: the file's name is looked at once a second.
    if (gone) return -1;
    if (now - lastLook >= saveEveryMs) lookForName(now);
    long long next = lastLook + saveEveryMs - now;
    return next > 0 ? static_cast<int>(next) : 0;
  }
  long long left = lastSave + saveEveryMs - now;
  return left > 0 ? static_cast<int>(left) : 0;
}

int capFinish(const unsigned char* buffer, size_t count, FILE* f) {
  save(buffer, count);
  lookForName(fsNowMs());
  bool whole = gone ? writeAgain(buffer, count) : saved == count && !syncFailed;
  // Nothing was written through the stream, so closing it writes nothing.
  if (fclose(f) != 0) {
    if (!firstError) firstError = errno;
    whole = false;
  }
  capFd = -1;
  if (!whole) errno = firstError;
  return whole ? 1 : 0;
}
