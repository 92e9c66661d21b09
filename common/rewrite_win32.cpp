// rewrite_win32 — rewrite.h on Windows: the discipline of rewrite.cpp, step
// for step, with the system's own calls.
//   - The folder is taken with a named mutex of its name, held until the run
//     ends. A run that is killed leaves it abandoned, and the next run takes it.
//   - The backup is a second name of the old file (CreateHardLink), or a
//     copy (CopyFile) where the file system has no hard links.
//   - The temporary file is created new, read-only if the file was (the one
//     permission bit a Windows file has). Before its close its bytes are put
//     on the disk (FlushFileBuffers); MoveFileEx with MOVEFILE_WRITE_THROUGH
//     puts it in the file's place and returns once that is on the disk, so
//     there is no folder to put on the disk after it.
//   - Every file is opened so that it can be renamed and deleted while open:
//     Windows refuses both on a file held open without that sharing.
// A device name (COM1, NUL, under any folder and with any extension) is no
// regular file and is never opened.
#include "rewrite.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "console.h"
#include "messages.h"
#include "streams.h"

namespace {

const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE folderLock = nullptr;  // the mutex of the folder this run has taken
// The file was read-only. Its backup shares its one read-only bit, so
// deleting the backup (which takes that bit off) puts it back on the file.
bool fileReadOnly = false;

void clear(Rewrite* r) {
  fileReadOnly = false;
  r->in = r->out = nullptr;
  r->dirFd = -1;
  r->tmpName[0] = 0;
}

// Takes the folder that holds the file, waiting while another run holds it.
// 0 if it cannot.
int takeFolder(Rewrite* r) {
  size_t n = strlen(r->fileName);
  if (n + sizeof ".tmp" > sizeof r->tmpName) return 0;
  memcpy(r->tmpName, r->fileName, n);
  memcpy(r->tmpName + n, ".tmp", sizeof ".tmp");

  // The folder's name as the file system has it (its own spelling, links
  // followed), however the run named it; else its full path in capitals.
  char full[2 * MAX_PATH];
  char* filePart = nullptr;
  DWORD len = GetFullPathNameA(r->fileName, sizeof full, full, &filePart);
  if (len == 0 || len >= sizeof full) return 0;
  if (filePart) *filePart = 0;
  char canonical[2 * MAX_PATH];
  const char* folder = full;
  HANDLE dir = CreateFileA(full, 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir != INVALID_HANDLE_VALUE) {
    DWORD got = GetFinalPathNameByHandleA(dir, canonical, sizeof canonical, FILE_NAME_NORMALIZED);
    if (got > 0 && got < sizeof canonical) folder = canonical;
    CloseHandle(dir);
  }
  if (folder == full)
    for (char* p = full; *p; p++)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  unsigned long long hash = 1469598103934665603ULL;  // FNV-1a
  for (const char* p = folder; *p; p++) hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
  char name[64];
  snprintf(name, sizeof name, "Global\\exchtools-folder-%016llx", hash);
  HANDLE m = CreateMutexA(nullptr, FALSE, name);
  if (!m) m = CreateMutexA(nullptr, FALSE, name + strlen("Global\\"));  // the session's own names
  if (!m) return 0;
  DWORD w = WaitForSingleObject(m, INFINITE);
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
    CloseHandle(m);
    return 0;
  }
  folderLock = m;
  return 1;
}

// Ends the run: closes the streams and frees the folder.
void release(Rewrite* r) {
  if (r->out) fclose(r->out);
  if (r->in) fclose(r->in);
  if (folderLock) {
    ReleaseMutex(folderLock);
    CloseHandle(folderLock);
    folderLock = nullptr;
  }
  clear(r);
}

// What stands at `name`: 1 a file on a disk (*readOnly its bit), 0 nothing,
// -1 something else (a folder, or a device, which is not even looked at).
int kindOf(const char* name, bool* readOnly) {
  char full[2 * MAX_PATH];
  DWORD len = GetFullPathNameA(name, sizeof full, full, nullptr);
  if (len == 0 || len >= sizeof full) return -1;
  if (strncmp(full, "\\\\.\\", 4) == 0) return -1;
  DWORD a = GetFileAttributesA(name);
  if (a == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : -1;
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return -1;
  *readOnly = (a & FILE_ATTRIBUTE_READONLY) != 0;
  return 1;
}

// Deletes a file, read-only or not; 1 if it is gone (or was never there).
// A second name of the same file loses the read-only bit with it.
int removeFile(const char* name) {
  if (DeleteFileA(name)) return 1;
  if (GetLastError() == ERROR_FILE_NOT_FOUND) return 1;
  DWORD a = GetFileAttributesA(name);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
      SetFileAttributesA(name, a & ~FILE_ATTRIBUTE_READONLY) && DeleteFileA(name))
    return 1;
  return 0;
}

// Deletes the backup (or the temporary file) of the run; the file keeps its
// read-only bit.
void removeBeside(Rewrite* r, const char* name) {
  removeFile(name);
  DWORD a = fileReadOnly ? GetFileAttributesA(r->fileName) : INVALID_FILE_ATTRIBUTES;
  if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(r->fileName, a | FILE_ATTRIBUTE_READONLY);
}

// A stream over a handle of the system's; on failure the handle is closed.
FILE* streamOver(HANDLE h, int flags, const char* mode) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = dosFdOpen(fd, mode);
  if (!f) _close(fd);
  return f;
}

// Creates the temporary file and its stream. Prints and returns 0 if it cannot.
int openNew(Rewrite* r, bool readOnly) {
  HANDLE h = CreateFileA(r->tmpName, GENERIC_WRITE, shareAll, nullptr, CREATE_NEW,
                         readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    conPrint(Err_OpenFile, r->fileName);
    return 0;
  }
  r->out = streamOver(h, _O_WRONLY, "wt");
  if (!r->out) {
    removeFile(r->tmpName);
    r->tmpName[0] = 0;
    conPrint(Err_NoMemory);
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
  bool readOnly = false;
  if (kindOf(r->fileName, &readOnly) != 1) {
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  fileReadOnly = readOnly;
  HANDLE h = CreateFileA(r->fileName, GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  r->in = streamOver(h, _O_RDONLY, "rt");
  if (!r->in) {
    conPrint(Err_NoMemory);
    release(r);
    return 0;
  }

  // What a killed run left is not needed: the file holds a whole text.
  removeBeside(r, r->bakName);
  removeBeside(r, r->tmpName);
  if (!CreateHardLinkA(r->bakName, r->fileName, nullptr)) {
    DWORD e = GetLastError();
    bool noLinks = e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED || e == ERROR_TOO_MANY_LINKS;
    if (!noLinks) {
      conPrint(Err_OpenFile, r->fileName);
      release(r);
      return 0;
    }
    if (!CopyFileA(r->fileName, r->bakName, TRUE)) {
      removeFile(r->bakName);
      conPrint(Err_OpenFile, r->bakName);
      release(r);
      return 0;
    }
  }
  if (!openNew(r, readOnly)) {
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
  // A folder or a device is something else than the file: it is not replaced.
  bool readOnly = false;
  if (kindOf(r->fileName, &readOnly) < 0) {
    conPrint(Err_OpenFile, r->fileName);
    release(r);
    return 0;
  }
  removeFile(r->tmpName);
  if (!openNew(r, readOnly)) {
    rewriteDrop(r);
    return 0;
  }
  return 1;
}

int rewriteFinish(Rewrite* r, const char* done) {
  bool written = ferror(r->out) == 0;
  if (fflush(r->out) != 0) written = false;
  if (written && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(r->out))))) written = false;
  if (fclose(r->out) != 0) written = false;
  r->out = nullptr;
  if (!written) {
    rewriteDrop(r);
    conPrint(Err_WriteFile, r->fileName);
    return 0;
  }
  if (r->in) {
    fclose(r->in);
    r->in = nullptr;
  }
  // A read-only file is replaced as on Linux, where the folder decides: its
  // bit is taken off for the rename (the new file has it), and put back if
  // the rename fails.
  bool readOnly = false;
  int kind = kindOf(r->fileName, &readOnly);
  DWORD attributes = kind == 1 ? GetFileAttributesA(r->fileName) : INVALID_FILE_ATTRIBUTES;
  if (readOnly) SetFileAttributesA(r->fileName, attributes & ~FILE_ATTRIBUTE_READONLY);
  if (kind < 0 || !MoveFileExA(r->tmpName, r->fileName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (readOnly) SetFileAttributesA(r->fileName, attributes);
    rewriteDrop(r);
    conPrint(kind < 0 ? Err_OpenFile : Err_WriteFile, r->fileName);
    return 0;
  }
  if (done) {
    conPrint("%s", done);
    conFlush();
  }
  if (r->bakName) removeFile(r->bakName);
  release(r);
  return 1;
}

void rewriteDrop(Rewrite* r) {
  if (r->out) {
    fclose(r->out);
    r->out = nullptr;
  }
  if (r->tmpName[0]) removeFile(r->tmpName);
  if (r->bakName) removeBeside(r, r->bakName);
  release(r);
}
