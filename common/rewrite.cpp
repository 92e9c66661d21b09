#include "rewrite.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "fsys.h"
#include "intl.h"
#include "messages.h"
#include "streams.h"
#include "why.h"

namespace {

// The run's Rewrite::quiet, for the failures told below.
bool quiet = false;

void clear(Rewrite* r) {
  quiet = r->quiet;
  r->in = r->out = nullptr;
  r->outFd = -1;
  r->folder = fsNoFolder;
  r->tmpName[0] = 0;
}

// Err_OpenFile with `name`, and why on standard error.
void openFailed(const char* name, int err, const char* hint = nullptr) {
  if (!quiet) conPrint(Err_OpenFile, name);
  whyErrno(name, err, hint);
}

// The longest last part of a name the systems take (NAME_MAX on Linux,
// 255 characters on Windows), and what separates the parts.
const size_t lastPartMax = 255;
#ifdef _WIN32
const bool backslashSeparates = true;
#else
const bool backslashSeparates = false;
#endif

// The temporary file's name: NAME.tmp; where that would be longer than a
// name may be, as a whole or in its last part, NAME cut short by 13
// characters, then "~", eight hex digits of a hash of the whole name, and
// ".tmp", no longer than NAME itself. The same name for every run of the
// same file, so that the next run finds what a killed one left. 0 when even
// that cannot be had (a last part shorter than 13 characters in a path at
// the system's limit).
int nameTemporary(const char* fileName, char* tmpName, size_t size) {
  size_t n = strlen(fileName), part = n;
  for (size_t i = 0; i < n; i++)
    if (fileName[i] == '/' || (backslashSeparates && fileName[i] == '\\')) part = n - i - 1;
  if (part + 4 <= lastPartMax && n + sizeof ".tmp" <= size) {
    snprintf(tmpName, size, "%s.tmp", fileName);
    return 1;
  }
  if (part < 13 || n + 1 > size) return 0;
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < n; i++) hash = (hash ^ static_cast<unsigned char>(fileName[i])) * 16777619u;
  snprintf(tmpName, size, "%.*s~%08x.tmp", static_cast<int>(n - 13), fileName, static_cast<unsigned>(hash));
  return 1;
}

// Names the temporary file and takes the folder, waiting while another run
// (or another program) has it: a run that seems to hang says why, once.
// Prints and returns 0 if it cannot.
int takeFolder(Rewrite* r) {
  if (!nameTemporary(r->fileName, r->tmpName, sizeof r->tmpName)) {
    openFailed(r->fileName, ENAMETOOLONG);
    return 0;
  }
  int taken = fsLockFolder(r->fileName, 0, &r->folder);
  if (taken == 0) {
    char holder[160], line[240] = N_("waiting for another run in this folder");
    if (fsFolderHolder(r->fileName, holder, sizeof holder))
      snprintf(line, sizeof line, tr("waiting for another run in this folder (%s)"), holder);
    why(nullptr, line);
    taken = fsLockFolder(r->fileName, 1, &r->folder);
  }
  if (taken != 1) {
    // The lock is a file the run makes in the folder: one it may not write
    // in refuses that first, unless a lock file that stands there already
    // (another user's) is what refuses it.
    int e = errno;
    char lock[400];  // its owner and mode in a sentence, in Russian too
    const char* hint = fsFolderLockWhy(r->fileName, lock, sizeof lock) ? lock
                       : e == EACCES || e == EPERM || e == EROFS     ? N_("its folder does not let this run put a new file in its place")
                                                                     : N_("its folder cannot be taken for the run");
    openFailed(r->fileName, e, hint);
    return 0;
  }
  return 1;
}

// The names a killed run may have left: the backup and the temporary file.
const int staleBackup = 1, staleTemporary = 2;

// A name that a run deletes as left over by a killed run (the backup, the
// temporary file) must not be the file itself, as it is when the file's
// name is a symbolic link to it; and the new file must be able to take the
// file's name, and every name the run makes be deletable by it again. Prints
// and returns 0 if not: nothing has been changed. *stale gets the bits
// (staleBackup, staleTemporary) of the leftovers that stand there: only
// those are deleted.
int mayReplace(Rewrite* r, int* stale) {
  *stale = 0;
  const struct {
    const char* name;
    int bit;
  } leftovers[] = {{r->bakName, staleBackup}, {r->tmpName, staleTemporary}};
  for (auto& left : leftovers) {
    unsigned ignored = 0;
    int kind = left.name ? fsKind(left.name, &ignored) : 0;
    if (kind == 0) continue;
    if (kind == -2) {
      char hint[fsNameMax + 40];
      snprintf(hint, sizeof hint, tr("%s beside it cannot be looked at"), left.name);
      openFailed(r->fileName, errno, hint);
      return 0;
    }
    // Only a file (or a link) is taken for a killed run's: something else
    // in the way is left to refuse the run where it stands.
    if (kind == 1) *stale |= left.bit;
    if (fsLeadsTo(r->fileName, left.name)) {
      char reason[fsNameMax + 200];
      snprintf(reason, sizeof reason, tr("a symbolic link to %s, a name this run would delete as left over"), left.name);
      if (!quiet) conPrint(Err_OpenFile, r->fileName);
      why(r->fileName, reason);
      return 0;
    }
  }
  if (!fsCanReplace(r->folder, r->fileName)) {
    // Only a refusal is the folder's rule; any other failure is the check's.
    int e = errno;
    openFailed(r->fileName, e,
               e == EACCES || e == EPERM || e == EROFS ? N_("its folder does not let this run put a new file in its place")
                                                       : N_("what this run may do in its folder cannot be checked"));
    return 0;
  }
  return 1;
}

// Ends the run: closes the streams and gives the folder back.
void release(Rewrite* r) {
  if (r->out) fclose(r->out);
  if (r->in) fclose(r->in);
  fsUnlockFolder(r->folder);
  clear(r);
}

// Where the file system has no hard links: the backup is a copy of the old
// file, read from `fd` without moving its offset, with its standing (it may
// yet take the file's place again). 0 if it cannot be made, nothing then
// left of it.
int copyBackup(int fd, const char* fileName, const char* bakName, unsigned mode) {
  int bak = fsCreateAlone(bakName, mode);
  if (bak < 0) return 0;
  if (fsKeepStanding(fileName, bak, mode) == fsStandingUnknown) {
    int e = errno;
    fsClose(bak);
    fsRemove(bakName, nullptr);
    errno = e;
    return 0;
  }
  char buf[8192];
  long long at = 0;
  int ok = 1;
  for (;;) {
    long got = fsReadAt(fd, buf, sizeof buf, at);
    if (got < 0) ok = 0;
    if (got <= 0) break;
    if (fsWrite(bak, buf, static_cast<size_t>(got)) != static_cast<size_t>(got)) {
      ok = 0;
      break;
    }
    at += got;
  }
  if (!fsClose(bak)) ok = 0;
  if (!ok) fsRemove(bakName, nullptr);
  return ok;
}

// Says what of the old file's standing the new one lacks.
void sayLost(const char* name, unsigned lost) {
  static const struct {
    unsigned bit;
    const char* reason;
  } kept[] = {
      {fsLostOwner, N_("owner not kept (only root can give a file to another user)")},
      {fsLostGroup, N_("group not kept (the runner is not in the file's group)")},
      {fsLostAcl, N_("ACL not kept")},
      {fsLostAttributes, N_("extended attributes not kept")},
      {fsLostBits, N_("permission bits not kept")},
  };
  for (auto& k : kept)
    if (lost & k.bit) why(name, k.reason);
}

// Creates the temporary file, with the old file's standing (fsKeepStanding),
// and its stream. In the place of an old file (`old`) it is the runner's
// alone until it has that file's standing and bits: no one can open it
// meanwhile and keep it open to read or write the file from then on. A file
// made new gets the bits and whatever else the folder gives any new file.
// Prints and returns 0 if it cannot.
int openNew(Rewrite* r, unsigned mode, bool old) {
  int fd = old ? fsCreateAlone(r->tmpName, mode) : fsCreate(r->tmpName, mode);
  if (fd < 0) {
    openFailed(r->fileName, errno, N_("no new file can be made beside it"));
    return 0;
  }
  if (old) {
    unsigned lost = fsKeepStanding(r->fileName, fd, mode);
    if (lost == fsStandingUnknown) {
      int e = errno;
      fsClose(fd);
      openFailed(r->fileName, e, "its owner and bits, or its new file's, cannot be looked at");
      return 0;
    }
    sayLost(r->fileName, lost);
  }
  r->out = dosFdOpen(fd, "wt");
  if (!r->out) {
    fsClose(fd);
    if (!quiet) conPuts(Err_NoMemory);
    why(r->fileName, "no memory for the new text's stream");
    return 0;
  }
  r->outFd = fd;
  return 1;
}

}  // namespace

int rewriteOpen(Rewrite* r) {
  clear(r);
  if (!takeFolder(r)) {
    release(r);
    return 0;
  }
  // Only a regular file holds a text to rewrite. A FIFO or a device is not
  // even opened: the open could wait for a writer, or reach hardware.
  unsigned mode = 0;
  int stale = 0;
  int fd = fsOpenRegular(r->fileName, &mode);
  if (fd >= 0 && !mayReplace(r, &stale)) {
    fsClose(fd);
    release(r);
    return 0;
  }
  if (fd >= 0 && stale) {
    // What a killed run left is not needed: the file holds a whole text,
    // which can be read. It goes while the file is closed: a file system may
    // keep the deleted name of a file that is open through another name (a
    // backup that is a second name of it; Wine does, until the file's last
    // handle is closed), and no new backup could then be made.
    fsClose(fd);
    const char* left = nullptr;
    if ((stale & staleBackup) && !fsRemove(r->bakName, r->fileName)) left = r->bakName;
    else if ((stale & staleTemporary) && !fsRemove(r->tmpName, nullptr)) left = r->tmpName;
    if (left) {
      char hint[fsNameMax + 60];
      snprintf(hint, sizeof hint, tr("%s, left by a run that was killed, cannot be deleted"), left);
      openFailed(r->fileName, errno, hint);
      release(r);
      return 0;
    }
    fd = fsOpenRegular(r->fileName, &mode);
  }
  if (fd < 0) {
    int err = errno;
    if (!quiet) conPrint(Err_OpenFile, r->fileName);
    if (const char* what = fsNotAFile(r->fileName)) why(r->fileName, what);
    else whyErrno(r->fileName, err);
    release(r);
    return 0;
  }
  r->in = dosFdOpen(fd, "rt");
  if (!r->in) {
    fsClose(fd);
    if (!quiet) conPuts(Err_NoMemory);
    why(r->fileName, "no memory for the old text's stream");
    release(r);
    return 0;
  }
  int linked = fsLink(r->fileName, r->bakName);
  if (linked == 0) {
    openFailed(r->fileName, errno, N_("no backup can be made beside it"));
    release(r);
    return 0;
  }
  if (linked < 0 && !copyBackup(fd, r->fileName, r->bakName, mode)) {
    openFailed(r->bakName, errno, N_("the backup copy cannot be written"));
    release(r);
    return 0;
  }
  if (!openNew(r, mode, true)) {
    rewriteDrop(r);
    return 0;
  }
  return 1;
}

int replaceOpen(Rewrite* r) {
  clear(r);
  if (!takeFolder(r)) {
    release(r);
    return 0;
  }
  // A folder, a FIFO or a device is something else than the file: it is not
  // replaced. A symbolic link is, by the new file; the bits of a regular file
  // it names are kept.
  // (The bits of a new file are asked for only where no file has any.)
  const unsigned unknown = ~0u;
  unsigned mode = unknown;
  int kind = fsKind(r->fileName, &mode);
  if (kind == -2) {
    openFailed(r->fileName, errno);
    release(r);
    return 0;
  }
  if (mode == unknown) mode = r->newMode ? r->newMode : fsNewFileMode();
  if (kind < 0) {
    if (!quiet) conPrint(Err_OpenFile, r->fileName);
    const char* what = fsNotAFile(r->fileName);
    why(r->fileName, what ? what : N_("is not a regular file"));
    release(r);
    return 0;
  }
  int stale = 0;
  if (!mayReplace(r, &stale)) {
    release(r);
    return 0;
  }
  if ((stale & staleTemporary) && !fsRemove(r->tmpName, nullptr)) {
    char hint[fsNameMax + 60];
    snprintf(hint, sizeof hint, tr("%s, left by a run that was killed, cannot be deleted"), r->tmpName);
    openFailed(r->fileName, errno, hint);
    release(r);
    return 0;
  }
  if (!openNew(r, mode, kind == 1)) {
    rewriteDrop(r);
    return 0;
  }
  return 1;
}

int rewriteFinish(Rewrite* r, const char* done) {
  quiet = r->quiet;
  // Every byte written, and on the disk before the file is closed.
  // (A flush after a failed write fails again, and tells why.)
  int err = 0;
  if (fflush(r->out) != 0) err = errno;
  else if (ferror(r->out)) err = errno ? errno : EIO;
  if (!err && !fsSync(r->outFd)) err = errno;
  if (fclose(r->out) != 0 && !err) err = errno;
  r->out = nullptr;
  if (err) {
    rewriteDrop(r);
    if (!quiet) conPrint(Err_WriteFile, r->fileName);
    whyErrno(r->fileName, err, "the file is as it was");
    return 0;
  }
  // (Windows renames nothing over a file that is open.)
  if (r->in) {
    fclose(r->in);
    r->in = nullptr;
  }
  int replaced = fsReplace(r->tmpName, r->fileName);
  if (replaced != 1) {
    err = errno;
    rewriteDrop(r);
    if (!quiet) conPrint(replaced < 0 ? Err_OpenFile : Err_WriteFile, r->fileName);
    whyErrno(r->fileName, err, "the file is as it was");
    return 0;
  }
  // The rename is only sure to outlive a power cut once the folder is on the
  // disk. Should that fail, the old text, still at hand, gets its name back.
  if (!fsSyncFolder(r->folder)) {
    err = errno;
    bool restored = r->bakName && fsReplace(r->bakName, r->fileName) == 1;
    if (restored) fsSyncFolder(r->folder);
    release(r);
    if (!quiet) conPrint(Err_WriteFile, r->fileName);
    whyErrno(r->fileName, err, restored ? N_("the old text is back") : N_("the new text may not outlive a power cut"));
    return 0;
  }
  if (done) {
    conPuts(done);
    // The shell's prompt comes next: on a terminal it starts on a row of
    // its own, not glued to the text. A pipe or a file gets the DOS bytes.
    if (conIsScreen()) conPuts("\n");
    conFlush();
  }
  // The backup is now the old file's one name, no longer the file's.
  if (r->bakName) fsRemove(r->bakName, nullptr);
  release(r);
  return 1;
}

void rewriteDrop(Rewrite* r) {
  if (r->out) {
    fclose(r->out);
    r->out = nullptr;
  }
  if (r->tmpName[0]) fsRemove(r->tmpName, nullptr);
  if (r->bakName) fsRemove(r->bakName, r->fileName);
  release(r);
}
