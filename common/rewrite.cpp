#include "rewrite.h"

#include <cstring>

#include "console.h"
#include "fsys.h"
#include "messages.h"
#include "streams.h"

namespace {

void clear(Rewrite* r) {
  r->in = r->out = nullptr;
  r->outFd = -1;
  r->folder = fsNoFolder;
  r->tmpName[0] = 0;
}

// Names the temporary file and takes the folder, waiting while another run
// has it. 0 if it cannot.
int takeFolder(Rewrite* r) {
  size_t n = strlen(r->fileName);
  if (n + sizeof ".tmp" > sizeof r->tmpName) return 0;
  memcpy(r->tmpName, r->fileName, n);
  memcpy(r->tmpName + n, ".tmp", sizeof ".tmp");
  r->folder = fsLockFolder(r->fileName);
  return r->folder != fsNoFolder;
}

// Ends the run: closes the streams and gives the folder back.
void release(Rewrite* r) {
  if (r->out) fclose(r->out);
  if (r->in) fclose(r->in);
  fsUnlockFolder(r->folder);
  clear(r);
}

// Where the file system has no hard links: the backup is a copy of the old
// file, read from `fd` without moving its offset. 0 if it cannot be made,
// nothing then left of it.
int copyBackup(int fd, const char* bakName, unsigned mode) {
  int bak = fsCreate(bakName, mode);
  if (bak < 0) return 0;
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

// Creates the temporary file and its stream. Prints and returns 0 if it cannot.
int openNew(Rewrite* r, unsigned mode) {
  int fd = fsCreate(r->tmpName, mode);
  if (fd < 0) {
    conPrint(Err_OpenFile, r->fileName);
    return 0;
  }
  r->out = dosFdOpen(fd, "wt");
  if (!r->out) {
    fsClose(fd);
    conPuts(Err_NoMemory);
    return 0;
  }
  r->outFd = fd;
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
  unsigned mode = 0;
  int fd = fsOpenRegular(r->fileName, &mode);
  if (fd >= 0) {
    // What a killed run left is not needed: the file holds a whole text,
    // which can be read. It goes while the file is closed: a file system may
    // keep the deleted name of a file that is open through another name (a
    // backup that is a second name of it; Wine does, until the file's last
    // handle is closed), and no new backup could then be made.
    fsClose(fd);
    fsRemove(r->bakName, r->fileName);
    fsRemove(r->tmpName, nullptr);
    fd = fsOpenRegular(r->fileName, &mode);
  }
  if (fd < 0) {
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  r->in = dosFdOpen(fd, "rt");
  if (!r->in) {
    fsClose(fd);
    conPuts(Err_NoMemory);
    release(r);
    return 0;
  }
  int linked = fsLink(r->fileName, r->bakName);
  if (linked == 0) {
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  if (linked < 0 && !copyBackup(fd, r->bakName, mode)) {
    conPrint(Err_OpenFile, r->bakName);
    release(r);
    return 0;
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
  unsigned mode = fsNewFileMode();
  if (fsKind(r->fileName, &mode) < 0) {
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  fsRemove(r->tmpName, nullptr);
  if (!openNew(r, mode)) {
    rewriteDrop(r);
    return 0;
  }
  return 1;
}

int rewriteFinish(Rewrite* r, const char* done) {
  // Every byte written, and on the disk before the file is closed.
  bool written = ferror(r->out) == 0;
  if (fflush(r->out) != 0) written = false;
  if (written && !fsSync(r->outFd)) written = false;
  if (fclose(r->out) != 0) written = false;
  r->out = nullptr;
  if (!written) {
    rewriteDrop(r);
    conPrint(Err_WriteFile, r->fileName);
    return 0;
  }
  // (Windows renames nothing over a file that is open.)
  if (r->in) {
    fclose(r->in);
    r->in = nullptr;
  }
  int replaced = fsReplace(r->tmpName, r->fileName);
  if (replaced != 1) {
    rewriteDrop(r);
    conPrint(replaced < 0 ? Err_OpenFile : Err_WriteFile, r->fileName);
    return 0;
  }
  // The rename is only sure to outlive a power cut once the folder is on the
  // disk. Should that fail, the old text, still at hand, gets its name back.
  if (!fsSyncFolder(r->folder)) {
    if (r->bakName && fsReplace(r->bakName, r->fileName) == 1) fsSyncFolder(r->folder);
    release(r);
    conPrint(Err_WriteFile, r->fileName);
    return 0;
  }
  if (done) {
    conPuts(done);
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
