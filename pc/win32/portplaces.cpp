// portplaces — where the Windows machine keeps its tables of serial ports
// (the user's under %APPDATA%, then a ports file in the program's own
// folder: the zip's programs are run from where they were unpacked), and
// how one is opened. What could not be read is never "not there". Windows
// gives a user's files the security of their folders; who may write a
// table is not asked here.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <windows.h>

#include "com_devices.h"
#include "fsys.h"
#include "intl.h"

namespace {

// Whether anything stands at the wide path (a folder on the way that is
// missing is nothing).
bool anythingAt(const wchar_t* w) {
  if (GetFileAttributesW(w) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
}

// The wide folder `dir` with `tail` after it, as a place for a table in the
// suite's names (code page 866, fsys.h). A path that cannot be had so (a
// character that code page lacks, too long) is broken when something
// stands there: it cannot be read, and is not to be passed over either.
void place(const wchar_t* dir, const char* tail, const char* variable, PortPlace* p) {
  wchar_t w[MAX_PATH + 64];
  int room = static_cast<int>(sizeof w / sizeof w[0]);
  bool fits = static_cast<int>(wcslen(dir) + strlen(tail)) < room;
  if (fits) {
    wcscpy(w, dir);
    MultiByteToWideChar(866, 0, tail, -1, w + wcslen(w), room - static_cast<int>(wcslen(w)));
  }
  BOOL lacked = FALSE;
  int n = WideCharToMultiByte(866, 0, dir, -1, p->path, static_cast<int>(portNameRoom), nullptr, &lacked);
  if (n > 0 && !lacked && fits && strlen(p->path) + strlen(tail) < portNameRoom) {
    strcat(p->path, tail);
    return;
  }
  p->path[0] = 0;
  if (fits && !anythingAt(w)) return;
  p->broken = true;
  snprintf(p->note, sizeof p->note, "%s%s: %s", variable, tail,
           lacked ? tr("its path has a character that code page 866 lacks, and cannot be read")
                  : tr("longer than a table's path may be, and cannot be read"));
}

}  // namespace

int portTablePlaces(const char*, PortPlace (&places)[portPlaceCount]) {
  for (PortPlace& p : places) p = PortPlace();
  wchar_t w[MAX_PATH + 1];
  DWORD len = GetEnvironmentVariableW(L"APPDATA", w, MAX_PATH + 1);
  if (len == 0) {
    snprintf(places[0].note, sizeof places[0].note, "%s", tr("APPDATA is not set"));
  } else if (len > MAX_PATH) {
    places[0].broken = true;
    snprintf(places[0].note, sizeof places[0].note, tr("%%APPDATA%%\\exchtools\\ports: longer than a table's path may be"));
  } else {
    place(w, "\\exchtools\\ports", "%APPDATA%", &places[0]);
    if (places[0].path[0]) snprintf(places[0].home, sizeof places[0].home, "%.*s", static_cast<int>(strlen(places[0].path) - strlen("\\exchtools\\ports")), places[0].path);
  }
  len = GetModuleFileNameW(nullptr, w, MAX_PATH + 1);
  if (len > 0 && len <= MAX_PATH) {
    wchar_t* slash = wcsrchr(w, L'\\');
    if (slash) {
      slash[0] = 0;
      place(w, "\\ports", tr("the programs' folder"), &places[1]);
    }
  }
  return 1;
}

int portTableOpen(const char* path, int* fd, char* error, size_t room) {
  *fd = -1;
  wchar_t w[MAX_PATH + 64];
  if (MultiByteToWideChar(866, 0, path, -1, w, static_cast<int>(sizeof w / sizeof w[0])) <= 0) {
    snprintf(error, room, tr("%s: longer than a table's path may be"), path);
    return 0;
  }
  if (GetFileAttributesW(w) == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 1;
    if (e == ERROR_ACCESS_DENIED) snprintf(error, room, "%s: %s", path, trError(EACCES));
    else snprintf(error, room, tr("%s: cannot be reached (Windows error %lu)"), path, e);
    return 0;
  }
  int f = fsOpenRegular(path, nullptr);
  if (f >= 0) {
    *fd = f;
    return 1;
  }
  int e = errno;
  if (const char* what = fsNotAFile(path)) snprintf(error, room, "%s: %s", path, what);
  else if (e && e != EINVAL) snprintf(error, room, "%s: %s", path, trError(e));
  else snprintf(error, room, tr("%s: cannot be read"), path);
  return 0;
}
