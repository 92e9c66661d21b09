// portsetup — the Windows machine's serial ports as comsetup shows and sets
// them (ports.h): the system's COM names (QueryDosDevice) and their
// friendly names (SetupAPI), never the devices themselves.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>
#include <setupapi.h>

#include "intl.h"
#include "ports.h"
#include "win32.h"

const char* const portTableLineEnd = "\r\n";

namespace {

// The Ports class of devices (COM and LPT), devguid.h's GUID_DEVCLASS_PORTS.
const GUID portsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A name the device space knows: COM10, not \\.\COM10.
const char* dosName(const char* device) { return strncmp(device, "\\\\.\\", 4) == 0 ? device + 4 : device; }

// A name whose target does not fit into `size` bytes still exists, so ERROR_INSUFFICIENT_BUFFER
// counts as known; taken as a failure, it would make a present port look absent.
bool known(const char* device, char* target, DWORD size) {
  return QueryDosDeviceA(dosName(device), target, size) != 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// Returns 0 for what is not COM followed by digits alone: "com10" gives 10, while "COM", "COM1x"
// and "LPT1" give 0. Callers use the result as a yes or no as well as a sort key.
int comNumber(const char* name) {
  if (_strnicmp(name, "COM", 3) != 0 || !name[3]) return 0;
  for (const char* p = name + 3; *p; p++)
    if (*p < '0' || *p > '9') return 0;
  return atoi(name + 3);
}

// The friendly name that SetupAPI gives the port `name`, "" when none.
void friendlyName(const char* name, char* text, size_t size) {
  text[0] = 0;
  // DIGCF_PRESENT leaves out devices that are installed but not plugged in now.
  HDEVINFO set = SetupDiGetClassDevsA(&portsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA info{};
  // SetupAPI refuses the structure unless its size is set before the first call.
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); i++) {
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    char port[64] = "";
    // One byte less than the zeroed buffer holds, so the name stays terminated even if the
    // registry value was stored without its zero.
    DWORD len = sizeof port - 1, type = 0;
    LONG got = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &len);
    RegCloseKey(key);
    if (got != ERROR_SUCCESS || _stricmp(port, name) != 0) continue;
    DWORD need = 0;
    SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(text),
                                      static_cast<DWORD>(size), &need);
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
}

// Sorts by number, not by text, so that COM2 comes before COM10.
int byNumber(const void* a, const void* b) {
  return comNumber(static_cast<const char*>(a)) - comNumber(static_cast<const char*>(b));
}

}  // namespace

// A base of 0 means absent; 0x3F8 is shown as "present at 3F8".
void portState(int, const char*, unsigned short base, char* text, size_t size) {
  if (base) snprintf(text, size, tr("present at %X"), base);
  else snprintf(text, size, "%s", tr("absent: Windows knows no port of that name"));
}

// The reason comes back untranslated (N_), so it is translated here; `text` is left alone when 0
// is returned.
int portNotALine(const char* device, char* text, size_t size) {
  const char* why = win32_not_a_line(dosName(device));
  if (why) snprintf(text, size, "%s", tr(why));
  return why != nullptr;
}

// Both tests are needed: NUL is a name the system knows, but comNumber gives 0 for it. Nothing is
// opened, and `text` is written only on refusal.
int portDeviceCheck(const char* device, int, char* text, size_t size) {
  char target[512];
  if (known(device, target, sizeof target) && comNumber(dosName(device))) return 1;
  snprintf(text, size, "%s", tr("Windows knows no COM port of that name"));
  return 0;
}

void portDevicesList(FILE* to) {
  fprintf(to, "\n%s\n", tr("Serial ports of this machine:"));
  static char names[65536];
  // With no name given, the system fills `names` with one zero-terminated name after another and
  // an empty one at the end; 0 means failure, and the loop below then takes nothing.
  DWORD n = QueryDosDeviceA(nullptr, names, sizeof names);
  static char coms[256][16];
  int count = 0;
  for (const char* p = names; n && *p && count < 256; p += strlen(p) + 1)
    if (comNumber(p) && strlen(p) < sizeof coms[0]) strcpy(coms[count++], p);
  qsort(coms, static_cast<size_t>(count), sizeof coms[0], byNumber);
  for (int i = 0; i < count; i++) {
    char target[512] = "", friendly[256];
    known(coms[i], target, sizeof target);
    friendlyName(coms[i], friendly, sizeof friendly);
    fprintf(to, "  %-6s %s%s%s\n", coms[i], friendly[0] ? friendly : target, friendly[0] ? ", " : "",
           friendly[0] ? target : "");
  }
  if (!count) fprintf(to, "  %s\n", tr("(none found)"));
}

int portDeviceFull(const char*, char* full, size_t) {
  full[0] = 0;
  errno = 0;
  return 0;
}

// Makes the folders above the last name in `path`, not that name itself: for C:\a\b\ports it makes
// C:\a, then C:\a\b.
int portMakeFolders(const char* path, const char*, char* failed, size_t size) {
  failed[0] = 0;
  wchar_t wide[MAX_PATH + 1];
  if (MultiByteToWideChar(866, 0, path, -1, wide, MAX_PATH + 1) <= 0) {
    errno = ENAMETOOLONG;
    snprintf(failed, size, "%s", path);
    return 0;
  }
  wchar_t* last = wcsrchr(wide, L'\\');
  if (!last) return 1;
  *last = 0;
  // From the top down; a drive ("C:") or a share's start is there already.
  // A folder's name is on the disk with the folder.
  for (wchar_t* p = wide + 1;; p++) {
    if (*p != L'\\' && *p) continue;
    wchar_t was = *p;
    *p = 0;
    // The path is cut at `p` for the moment, so `wide` is the folder to make now. A length of 2 or
    // less skips "C:", and a folder that exists already is no failure.
    if (wcslen(wide) > 2 && !CreateDirectoryW(wide, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
      WideCharToMultiByte(866, 0, wide, -1, failed, static_cast<int>(size), nullptr, nullptr);
      return 0;
    }
    *p = was;
    if (!was) break;
  }
  // ERROR_ALREADY_EXISTS is also what a plain file of that name gives, so the loop alone does not
  // prove that the last name is a folder.
  DWORD a = GetFileAttributesW(wide);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    WideCharToMultiByte(866, 0, wide, -1, failed, static_cast<int>(size), nullptr, nullptr);
    return 0;
  }
  return 1;
}
