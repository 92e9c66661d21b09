#include "capfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fsys.h"
#include "intl.h"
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

// A name of the file's folder no file has, for a capture whose own name and
// NAME.1 .. NAME.9 are all taken: NAME.XXXXXX, six letters and digits that
// no other run picks alike, made with the file itself (fsCreate makes a file
// only where nothing is), as mkstemp does. The descriptor, or -1 with errno.
int createUnique(char* name, size_t space, unsigned mode) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned long long seed = static_cast<unsigned long long>(fsNowNs()) ^ reinterpret_cast<uintptr_t>(name);
  for (int tries = 0; tries < 100; tries++) {
    char tail[7];
    for (int i = 0; i < 6; i++) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      tail[i] = letters[(seed >> 33) % (sizeof letters - 1)];
    }
    tail[6] = 0;
    snprintf(name, space, "%s.%s", capName, tail);
    int fd = fsCreate(name, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The capture whole into a new file at its name, or, when something else
// stands there now, at the first free name of NAME.1 .. NAME.9, else at a
// name of its own (NAME.XXXXXX): each made by the run, never a file that
// took one of those names meanwhile. Put on the disk with the folder, and
// where it went said with its length. 1 when all of it is there under its
// name; 0 when it went to another name, or could not be kept whole (what
// the run had made of it then deleted again), said why.
int writeAgain(const unsigned char* buffer, size_t count) {
  char name[160], reason[640];
  unsigned mode = fsNewFileMode();
  int fd = -1, at = 0;  // NAME, then NAME.1 .. NAME.9, then NAME.XXXXXX (10)
  for (; at < 10; at++) {
    if (at == 0) snprintf(name, sizeof name, "%s", capName);
    else snprintf(name, sizeof name, "%s.%d", capName, at);
    fd = fsCreate(name, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (at == 10) fd = createUnique(name, sizeof name, mode);
  if (fd < 0) {
    snprintf(reason, sizeof reason,
             tr("the capture, deleted while it went on, cannot be written anew: its %zu bytes are lost"), count);
    whyErrno(name, errno ? errno : EEXIST, reason);
    return 0;
  }
  // A full disk or a size limit: what the run made goes, and the reason
  // says how much of the capture is lost with it.
  if (fsWrite(fd, buffer, count) != count) {
    int e = errno ? errno : EIO;
    fsClose(fd);
    fsRemove(name, nullptr);
    snprintf(reason, sizeof reason,
             tr("the capture, deleted while it went on, could not be written anew: its %zu bytes are lost, the part "
                "written deleted"),
             count);
    whyErrno(name, e, reason);
    return 0;
  }
  // All of it went in. A sync that fails leaves it there, the one copy of
  // the capture, but not sure to outlive a power cut.
  int e = 0;
  if (!fsSync(fd)) e = errno ? errno : EIO;
  if (!fsClose(fd) && !e) e = errno ? errno : EIO;
  if (!e && !fsSyncFolderOf(name)) e = errno ? errno : EIO;
  if (e) {
    snprintf(reason, sizeof reason,
             tr("the capture, deleted while it went on, is written anew here (%zu bytes) but may not outlive a power cut"),
             count);
    whyErrno(name, e, reason);
    return 0;
  }
  if (at == 0)
    snprintf(reason, sizeof reason, tr("the capture, deleted while it went on, is written anew to %s (%zu bytes)"), name,
             count);
  else if (at < 10)
    snprintf(reason, sizeof reason,
             tr("the capture, deleted while it went on, is written anew to %s (%zu bytes): its name is another file's "
                "now"),
             name, count);
  else
    snprintf(reason, sizeof reason,
             tr("the capture, deleted while it went on, is written anew to %s (%zu bytes): its name is another file's "
                "now, and so are those with .1 to .9 after it"),
             name, count);
  why(capName, reason);
  return at == 0 ? 1 : 0;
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
  // Nothing more goes to a file already known to have lost its name.
  if (!gone) save(buffer, count);
  lookForName(fsNowMs());
  if (gone) {
    // A file that has lost its name is not what the capture is judged by:
    // the one it is written to anew is. Its blocks go back to the disk
    // first (cut, for a reader that may still hold it open, then closed),
    // so that a disk with room for one copy of the capture and not two
    // still keeps it.
    // Cut only while it still has no name: one given back to it
    // meanwhile keeps what it holds.
    if (fsLinks(capFd) == 0) (void)fsEmpty(capFd);
    fclose(f);
    capFd = -1;
    return writeAgain(buffer, count);
  }
  bool whole = saved == count && !syncFailed;
  // Nothing was written through the stream, so closing it writes nothing.
  if (fclose(f) != 0) {
    if (!firstError) firstError = errno;
    whole = false;
  }
  capFd = -1;
  if (!whole) whyErrno(capName, firstError ? firstError : EIO);
  return whole ? 1 : 0;
}
