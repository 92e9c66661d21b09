// fsys_win32 — fsys.h on Windows: the system's wide-character calls, every
// name turned from code page 866 on its way in.
//   - Every file is opened so that it can be renamed and deleted while open:
//     Windows refuses both on a file held open without that sharing.
//   - A folder is taken with a named mutex of its name. A run that is killed
//     leaves it abandoned, and the next run takes it.
//   - The one permission bit of a file is read-only, shared by all its names:
//     a read-only file cannot be deleted or renamed over until it is taken
//     off, and taking it off one name takes it off them all.
//   - Of a file's standing a new file keeps the read-only bit (fsCreate);
//     for the rest it has what the folder gives its new files (the folder's
//     inherited ACL, the runner as owner), as any file an editor saves anew.
//   - A descriptor is the C runtime's over the system's handle
//     (_open_osfhandle), so that the streams of streams.h can use it.
#include "fsys.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

#include "intl.h"

// The C runtime's own words of the command line in wide characters, split
// as the argv that main gets, with the wildcard rule its start used for
// them. (CommandLineToArgvW splits much the same way, but its shell32, with
// the user32 and gdi32 that shell32 loads, takes longer to load than the
// rest of a run.)
struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards, StartupInfo* info);
extern "C" int _dowildcard;

namespace {

const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The code page of the programs' names, as on DOS.
const UINT dosCodePage = 866;
// Room for a name in wide characters, its full path included: far more than
// the 136 characters of the longest name the programs make.
const int wideSpace = 1024;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// errno for the system's last error, for why.h: the nearest of the few a
// person can act on, else EIO.
void setErrno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_WRITE_PROTECT:
      errno = EROFS;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      errno = EINVAL;
      break;
    default:
      errno = EIO;
  }
}

// The file that `w` names (opening a link itself, with `flags`
// FILE_FLAG_OPEN_REPARSE_POINT), as its volume and index; 0 if it cannot be opened.
int identityOf(const wchar_t* w, DWORD flags, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileW(w, 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BOOL got = GetFileInformationByHandle(h, info);
  CloseHandle(h);
  return got != 0;
}

// A descriptor over the handle; on failure the handle is closed.
int descriptorOf(HANDLE h, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) CloseHandle(h);
  return fd;
}

// The names of the system's devices, which Windows finds in every folder
// and under any extension: "com1.bin" and "c:\data\nul.asc" are devices.
bool isDeviceName(const char* name) {
  const char* base = name;
  for (const char* p = name; *p; p++)
    if (*p == '\\' || *p == '/') base = p + 1;
  if (base == name && name[0] && name[1] == ':') base += 2;  // "c:nul"
  // Up to the extension (or a stream's colon), trailing blanks dropped.
  size_t n = strcspn(base, ".:");
  while (n > 0 && base[n - 1] == ' ') n--;
  char stem[8];
  if (n == 0 || n >= sizeof stem) return false;
  for (size_t i = 0; i < n; i++) stem[i] = base[i] >= 'a' && base[i] <= 'z' ? static_cast<char>(base[i] - 'a' + 'A') : base[i];
  stem[n] = 0;
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : devices)
    if (strcmp(stem, device) == 0) return true;
  return n == 4 && (memcmp(stem, "COM", 3) == 0 || memcmp(stem, "LPT", 3) == 0) && stem[3] >= '0' && stem[3] <= '9';
}

// `name` (code page 866) in wide characters, into w (wideSpace of them).
// 0 for a name that is no file's here (fsys.h): it is not to be used at all.
int wideName(const char* name, wchar_t* w) {
  errno = EINVAL;
  if (!name[0] || strpbrk(name, "?*") || isDeviceName(name)) return 0;
  if (MultiByteToWideChar(dosCodePage, 0, name, -1, w, wideSpace) <= 0) return 0;
  // What the system itself takes for a device (\\.\, and what it maps there).
  wchar_t full[wideSpace];
  DWORD len = GetFullPathNameW(w, wideSpace, full, nullptr);
  return len > 0 && len < static_cast<DWORD>(wideSpace) && wcsncmp(full, L"\\\\.\\", 4) != 0;
}

// As fsKind, for a name already in wide characters.
int kindOf(const wchar_t* w, unsigned* mode) {
  DWORD a = GetFileAttributesW(w);
  if (a == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : -1;
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return -1;
  *mode = a & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
  return 1;
}

// Sets or clears the read-only bit of a file whose attributes are `a`.
BOOL setReadOnly(const wchar_t* w, DWORD a, bool on) {
  DWORD to = on ? a | FILE_ATTRIBUTE_READONLY : a & ~FILE_ATTRIBUTE_READONLY;
  return SetFileAttributesW(w, to ? to : FILE_ATTRIBUTE_NORMAL);
}

// Deletes a file, read-only or not; 1 if it is gone (or was never there).
int removeFile(const wchar_t* w) {
  if (DeleteFileW(w) || GetLastError() == ERROR_FILE_NOT_FOUND) return 1;
  DWORD a = GetFileAttributesW(w);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_READONLY) || (a & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  if (!setReadOnly(w, a, false)) return 0;
  if (DeleteFileW(w)) return 1;
  setReadOnly(w, a, true);
  return 0;
}

}  // namespace

int fsStandardStreams() {
  // A program started without one of them has no handle under it.
  for (int fd = 0; fd <= 2; fd++) {
    intptr_t h = _get_osfhandle(fd);
    if (h != -1 && h != -2) continue;
    int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null < 0) return 0;
    if (null != fd) {
      int put = _dup2(null, fd);
      _close(null);
      if (put != 0) return 0;
    }
  }
  return 1;
}

int fsArgs(int* argc, char*** argv) {
  int n = 0;
  wchar_t** wide = nullptr;
  wchar_t** env = nullptr;
  StartupInfo info{0};
  if (__wgetmainargs(&n, &wide, &env, _dowildcard, &info) != 0 || !wide) return 0;
  // One block: the pointers, then the arguments. A character that code page
  // 866 lacks becomes '?', never a look-alike (WC_NO_BEST_FIT_CHARS): "é"
  // must not name the file "e".
  size_t space = (static_cast<size_t>(n) + 1) * sizeof(char*);
  for (int i = 0; i < n; i++) {
    int len = WideCharToMultiByte(dosCodePage, WC_NO_BEST_FIT_CHARS, wide[i], -1, nullptr, 0, "?", nullptr);
    if (len <= 0) return 0;
    space += static_cast<size_t>(len);
  }
  char** args = static_cast<char**>(malloc(space));
  if (!args) return 0;
  char* at = reinterpret_cast<char*>(args + n + 1);
  char* end = reinterpret_cast<char*>(args) + space;
  for (int i = 0; i < n; i++) {
    args[i] = at;
    at += WideCharToMultiByte(dosCodePage, WC_NO_BEST_FIT_CHARS, wide[i], -1, at, static_cast<int>(end - at), "?",
                              nullptr);
  }
  args[n] = nullptr;
  *argc = n;
  *argv = args;
  return 1;
}

int fsLockFolder(const char* fileName, int wait, FsFolder* folderTaken) {
  *folderTaken = fsNoFolder;
  wchar_t w[wideSpace];
  if (!wideName(fileName, w)) return -1;
  // The folder's name as the file system has it (its own spelling, links
  // followed), however the run named it; else its full path in capitals.
  wchar_t full[wideSpace];
  wchar_t* filePart = nullptr;
  DWORD len = GetFullPathNameW(w, wideSpace, full, &filePart);
  if (len == 0 || len >= static_cast<DWORD>(wideSpace)) return -1;
  if (filePart) *filePart = 0;
  wchar_t canonical[wideSpace];
  const wchar_t* folder = full;
  HANDLE dir = CreateFileW(full, 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir != INVALID_HANDLE_VALUE) {
    DWORD got = GetFinalPathNameByHandleW(dir, canonical, wideSpace, FILE_NAME_NORMALIZED);
    if (got > 0 && got < static_cast<DWORD>(wideSpace)) folder = canonical;
    CloseHandle(dir);
  }
  if (folder == full)
    for (wchar_t* p = full; *p; p++)
      if (*p >= L'a' && *p <= L'z') *p = static_cast<wchar_t>(*p - L'a' + L'A');
  unsigned long long hash = 1469598103934665603ULL;  // FNV-1a
  for (const wchar_t* p = folder; *p; p++) hash = (hash ^ static_cast<unsigned>(*p)) * 1099511628211ULL;
  char name[64];
  snprintf(name, sizeof name, "Global\\exchtools-folder-%016llx", hash);
  HANDLE m = CreateMutexA(nullptr, FALSE, name);
  if (!m) m = CreateMutexA(nullptr, FALSE, name + strlen("Global\\"));  // the session's own names
  if (!m) {
    setErrno();
    return -1;
  }
  DWORD got = WaitForSingleObject(m, wait ? INFINITE : 0);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    if (got != WAIT_TIMEOUT) setErrno();
    CloseHandle(m);
    return got == WAIT_TIMEOUT ? 0 : -1;
  }
  *folderTaken = reinterpret_cast<FsFolder>(m);
  return 1;
}

// A mutex tells no one who holds it, nor does a file's sharing.
int fsFolderHolder(const char*, char*, size_t) { return 0; }

// A folder is taken by a named mutex here, not by a file in it.
int fsFolderLockWhy(const char*, char*, size_t) { return 0; }
int fsLockHolder(const char*, char*, size_t, char*, size_t) { return 0; }
void fsProcessHolder(long pid, char* text, size_t size) { snprintf(text, size, tr("held by pid %ld"), pid); }

void fsUnlockFolder(FsFolder folder) {
  if (folder == fsNoFolder) return;
  HANDLE m = reinterpret_cast<HANDLE>(folder);
  ReleaseMutex(m);
  CloseHandle(m);
}

int fsKind(const char* name, unsigned* mode) {
  wchar_t w[wideSpace];
  return wideName(name, w) ? kindOf(w, mode) : -1;
}

const char* fsNotAFile(const char* name) {
  if (isDeviceName(name)) return tr("is the name of a device on Windows (CON, NUL, COM1 ...), not a file");
  wchar_t w[wideSpace];
  if (!wideName(name, w)) return nullptr;
  DWORD a = GetFileAttributesW(w);
  if (a == INVALID_FILE_ATTRIBUTES) return nullptr;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return tr("is a folder, not a file");
  HANDLE h = CreateFileW(w, 0, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DWORD type = GetFileType(h);
  CloseHandle(h);
  if (type == FILE_TYPE_PIPE) return tr("is a pipe, not a regular file");
  if (type == FILE_TYPE_CHAR) return tr("is a character device, not a regular file");
  return nullptr;
}

int fsLeadsTo(const char* link, const char* name) {
  wchar_t wLink[wideSpace], wName[wideSpace];
  if (!wideName(link, wLink) || !wideName(name, wName)) return 0;
  DWORD a = GetFileAttributesW(wLink);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  BY_HANDLE_FILE_INFORMATION target, at;
  return identityOf(wLink, 0, &target) && identityOf(wName, FILE_FLAG_OPEN_REPARSE_POINT, &at) &&
         target.dwVolumeSerialNumber == at.dwVolumeSerialNumber && target.nFileIndexHigh == at.nFileIndexHigh &&
         target.nFileIndexLow == at.nFileIndexLow;
}

int fsCanReplace(FsFolder, const char*) { return 1; }

unsigned fsKeepStanding(const char*, int, unsigned) { return 0; }

unsigned fsNewFileMode() { return 0666; }

int fsOpenRegular(const char* name, unsigned* mode, unsigned long long* length) {
  wchar_t w[wideSpace];
  unsigned bits = 0666;
  if (!wideName(name, w)) return -1;
  int kind = kindOf(w, &bits);
  if (kind != 1) {
    errno = kind == 0 ? ENOENT : EINVAL;
    return -1;
  }
  HANDLE h = CreateFileW(w, GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrno();
    return -1;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return -1;
  }
  int fd = descriptorOf(h, _O_RDONLY);
  if (fd >= 0 && mode) *mode = bits;
  if (fd >= 0 && length) *length = fsLength(fd);
  return fd;
}

int fsOpenWrite(const char* name) {
  wchar_t w[wideSpace];
  if (!wideName(name, w)) return -1;
  HANDLE h = CreateFileW(w, GENERIC_WRITE, shareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : descriptorOf(h, _O_WRONLY);
}

int fsOpenAlone(const char* name, int, int* refused) {
  *refused = 0;
  wchar_t w[wideSpace];
  if (!wideName(name, w)) return -1;
  // Readers may look at the file; no one else may write it meanwhile.
  HANDLE h = CreateFileW(w, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) *refused = fsHeld;
    return -1;
  }
  return descriptorOf(h, _O_WRONLY);
}

int fsEmpty(int fd) {
  HANDLE h = handleOf(fd);
  if (GetFileType(h) != FILE_TYPE_DISK) return 1;
  LARGE_INTEGER none{};
  return SetFilePointerEx(h, none, nullptr, FILE_BEGIN) && SetEndOfFile(h) && _lseeki64(fd, 0, SEEK_SET) == 0 ? 1 : 0;
}

int fsCreate(const char* name, unsigned mode) {
  wchar_t w[wideSpace];
  if (!wideName(name, w)) return -1;
  DWORD attributes = mode & 0222 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(w, GENERIC_WRITE, shareAll, nullptr, CREATE_NEW, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrno();
    return -1;
  }
  return descriptorOf(h, _O_WRONLY);
}

// What another user may do with a new file is the folder's to say here.
int fsCreateAlone(const char* name, unsigned mode) { return fsCreate(name, mode); }

int fsLink(const char* from, const char* to) {
  wchar_t wFrom[wideSpace], wTo[wideSpace];
  if (!wideName(from, wFrom) || !wideName(to, wTo)) return 0;
  if (CreateHardLinkW(wTo, wFrom, nullptr)) return 1;
  setErrno();
  DWORD e = GetLastError();
  return e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED || e == ERROR_TOO_MANY_LINKS ? -1 : 0;
}

long fsReadAt(int fd, void* buf, size_t n, long long at) {
  HANDLE h = handleOf(fd);
  LARGE_INTEGER here{}, none{};
  if (!SetFilePointerEx(h, none, &here, FILE_CURRENT)) return -1;
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(at & 0xffffffff);
  o.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD got = 0;
  BOOL ok = ReadFile(h, buf, n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), &got, &o);
  DWORD e = GetLastError();
  // A read at an offset moves the file's own offset there: it goes back.
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (!ok) return e == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<long>(got);
}

size_t fsWrite(int fd, const void* p, size_t n) {
  HANDLE h = handleOf(fd);
  const char* from = static_cast<const char*>(p);
  size_t done = 0;
  while (done < n) {
    DWORD put = 0;
    DWORD some = n - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n - done);
    if (!WriteFile(h, from + done, some, &put, nullptr) || put == 0) break;
    done += put;
  }
  return done;
}

unsigned long long fsLength(int fd) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handleOf(fd), &size) || size.QuadPart < 0) return ULLONG_MAX;
  return static_cast<unsigned long long>(size.QuadPart);
}

// Only a file on a disk has anything to put there.
int fsSync(int fd) {
  HANDLE h = handleOf(fd);
  return GetFileType(h) != FILE_TYPE_DISK || FlushFileBuffers(h);
}

int fsSyncData(int fd) { return fsSync(fd); }

int fsClose(int fd) { return _close(fd) == 0; }

int fsReplace(const char* from, const char* to) {
  wchar_t wFrom[wideSpace], wTo[wideSpace];
  if (!wideName(from, wFrom)) return 0;
  unsigned mode = 0666;
  int kind = wideName(to, wTo) ? kindOf(wTo, &mode) : -1;
  if (kind < 0) return -1;
  // A read-only file gives way as on Linux, where the folder decides: its
  // bit comes off for the rename (the new file has a bit of its own), and
  // goes back on if the rename fails.
  DWORD a = kind == 1 ? GetFileAttributesW(wTo) : INVALID_FILE_ATTRIBUTES;
  bool readOnly = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
  if (readOnly) setReadOnly(wTo, a, false);
  // Returns once the rename is on the disk.
  if (MoveFileExW(wFrom, wTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
  setErrno();
  int err = errno;
  if (readOnly) setReadOnly(wTo, a, true);
  errno = err;
  return 0;
}

unsigned fsLinks(int fd) {
  FILE_STANDARD_INFO si;
  if (!GetFileInformationByHandleEx(handleOf(fd), FileStandardInfo, &si, sizeof si)) return 1;
  return si.DeletePending ? 0 : static_cast<unsigned>(si.NumberOfLinks);
}

int fsSyncFolderOf(const char*) { return 1; }

// MoveFileEx with MOVEFILE_WRITE_THROUGH has put every rename on the disk.
int fsSyncFolder(FsFolder) { return 1; }

int fsRemove(const char* name, const char* keep) {
  wchar_t w[wideSpace], k[wideSpace];
  if (!wideName(name, w)) return 0;
  DWORD kept = keep && wideName(keep, k) ? GetFileAttributesW(k) : INVALID_FILE_ATTRIBUTES;
  int gone = removeFile(w);
  if (kept != INVALID_FILE_ATTRIBUTES && (kept & FILE_ATTRIBUTE_READONLY)) {
    DWORD now = GetFileAttributesW(k);
    if (now != INVALID_FILE_ATTRIBUTES && !(now & FILE_ATTRIBUTE_READONLY)) setReadOnly(k, now, true);
  }
  return gone;
}

long long fsNowNs() {
  // The counter's rate is fixed at boot; the count is split so that the
  // product cannot overflow.
  static LARGE_INTEGER rate;
  if (rate.QuadPart == 0) QueryPerformanceFrequency(&rate);
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  long long per = rate.QuadPart;
  return count.QuadPart / per * 1000000000LL + count.QuadPart % per * 1000000000LL / per;
}

long long fsNowMs() { return fsNowNs() / 1000000; }

// A console takes what it is given at once; a pipe's writes wait as before.
namespace {

// A pipe's writes made by a thread of their own: a reader that stops taking
// them holds up only that thread, and what the program hands over waits in
// `ring` meanwhile. (Windows has no write that never waits on a pipe that
// another program shares.)
struct PipeWriter {
  int fd = -1;
  HANDLE pipe = nullptr, thread = nullptr;
  HANDLE hasBytes = nullptr;  // set when the ring is given bytes
  CRITICAL_SECTION lock;
  char ring[65536];
  size_t at = 0, len = 0;     // ring[at .. at + len), round the end
  bool failed = false;        // the reader has gone: nothing more is taken
};
PipeWriter writers[2];

DWORD WINAPI writeOut(void* arg) {
  PipeWriter& w = *static_cast<PipeWriter*>(arg);
  for (;;) {
    EnterCriticalSection(&w.lock);
    size_t start = w.at, n = w.len;
    LeaveCriticalSection(&w.lock);
    if (n > sizeof w.ring - start) n = sizeof w.ring - start;
    if (n == 0) {
      WaitForSingleObject(w.hasBytes, INFINITE);
      continue;
    }
    DWORD put = 0;
    bool ok = WriteFile(w.pipe, w.ring + start, static_cast<DWORD>(n), &put, nullptr);
    EnterCriticalSection(&w.lock);
    if (ok) {
      w.at = (w.at + put) % sizeof w.ring;
      w.len -= put;
    } else {
      w.failed = true;
      w.len = 0;
    }
    LeaveCriticalSection(&w.lock);
    if (!ok) return 0;
  }
}

PipeWriter* writerOf(int fd) {
  for (PipeWriter& w : writers)
    if (w.thread && w.fd == fd) return &w;
  return nullptr;
}

}  // namespace

int fsNoWaitFd(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE) return -1;
  if (writerOf(fd)) return fd;
  for (PipeWriter& w : writers) {
    if (w.thread) continue;
    InitializeCriticalSection(&w.lock);
    w.fd = fd;
    w.pipe = h;
    w.hasBytes = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (w.hasBytes) w.thread = CreateThread(nullptr, 0, writeOut, &w, 0, nullptr);
    if (!w.thread) {
      if (w.hasBytes) CloseHandle(w.hasBytes);
      DeleteCriticalSection(&w.lock);
      w = PipeWriter();
      return -1;
    }
    return fd;
  }
  return -1;
}

long fsWriteNow(int fd, const void* p, size_t n) {
  PipeWriter* w = writerOf(fd);
  if (!w) return -1;
  EnterCriticalSection(&w->lock);
  if (w->failed) {
    LeaveCriticalSection(&w->lock);
    return -1;
  }
  size_t take = sizeof w->ring - w->len;
  if (take > n) take = n;
  const char* from = static_cast<const char*>(p);
  for (size_t i = 0, to = (w->at + w->len) % sizeof w->ring; i < take; i++, to = (to + 1) % sizeof w->ring)
    w->ring[to] = from[i];
  w->len += take;
  LeaveCriticalSection(&w->lock);
  if (take) SetEvent(w->hasBytes);
  return static_cast<long>(take);
}

int fsWritePending(int fd) {
  PipeWriter* w = writerOf(fd);
  if (!w) return 0;
  EnterCriticalSection(&w->lock);
  bool pending = w->len > 0;
  LeaveCriticalSection(&w->lock);
  return pending ? 1 : 0;
}
