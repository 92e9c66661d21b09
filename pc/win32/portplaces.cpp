// portplaces — where the Windows machine keeps its tables of serial ports:
// the user's under %APPDATA%, then a ports file in the program's own folder
// (the zip's programs are run from where they were unpacked).
#include <cstring>
#include <windows.h>

#include "com_devices.h"

namespace {

// A wide path in the suite's names (code page 866, fsys.h), `tail` after it;
// "" when it has a character that code page lacks: no such name can be
// opened, and no table is looked for there.
void inSuiteNames(const wchar_t* path, const char* tail, char* out, size_t room) {
  out[0] = 0;
  BOOL lacked = FALSE;
  int n = WideCharToMultiByte(866, 0, path, -1, out, static_cast<int>(room), nullptr, &lacked);
  if (n <= 0 || lacked || strlen(out) + strlen(tail) >= room) {
    out[0] = 0;
    return;
  }
  strcat(out, tail);
}

}  // namespace

int portTablePlaces(const char*, char (*places)[portNameRoom], int n) {
  if (n < 2) return 0;
  places[0][0] = places[1][0] = 0;
  wchar_t w[MAX_PATH + 1];
  DWORD len = GetEnvironmentVariableW(L"APPDATA", w, MAX_PATH + 1);
  if (len > 0 && len <= MAX_PATH) inSuiteNames(w, "\\exchtools\\ports", places[0], portNameRoom);
  len = GetModuleFileNameW(nullptr, w, MAX_PATH + 1);
  if (len > 0 && len <= MAX_PATH) {
    wchar_t* slash = wcsrchr(w, L'\\');
    if (slash) {
      slash[1] = 0;
      inSuiteNames(w, "ports", places[1], portNameRoom);
    }
  }
  return 2;
}
