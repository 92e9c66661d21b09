// portsetup — the Linux machine's serial ports as comsetup shows and sets
// them (ports.h): sysfs and /dev, never the devices themselves.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "intl.h"
#include "linux.h"
#include "ports.h"

const char* const portTableLineEnd = "\n";

namespace {

// A sysfs attribute's first line, "" when there is none.
void attribute(const char* dir, const char* name, char* text, size_t size) {
  char path[PATH_MAX];
  text[0] = 0;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "re");
  if (!f) return;
  if (!fgets(text, static_cast<int>(size), f)) text[0] = 0;
  fclose(f);
  text[strcspn(text, "\n")] = 0;
}

bool startsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Whatever is not a terminal's node of a serial driver in /sys/class/tty.
int serialName(const dirent* e) {
  return startsWith(e->d_name, "ttyS") || startsWith(e->d_name, "ttyUSB") || startsWith(e->d_name, "ttyACM") ||
         startsWith(e->d_name, "ttyAMA");
}

int notDot(const dirent* e) { return e->d_name[0] != '.'; }

// What tells one serial device from another: a UART's address, or a USB
// adapter's driver, vendor and product, maker and serial number.
void describe(const char* name, char* text, size_t size) {
  char dir[PATH_MAX], value[256];
  snprintf(dir, sizeof dir, "/sys/class/tty/%s", name);
  text[0] = 0;
  if (startsWith(name, "ttyS") || startsWith(name, "ttyAMA")) {
    attribute(dir, "type", value, sizeof value);
    if (atoi(value) == 0) return;
    attribute(dir, "port", value, sizeof value);
    char irq[32], memory[32];
    attribute(dir, "irq", irq, sizeof irq);
    // One with no I/O port (an ARM machine's PL011) is at a memory address;
    // as a COM port it stands at the standard base of its number.
    attribute(dir, "iomem_base", memory, sizeof memory);
    if (strtoul(value, nullptr, 0) == 0 && strtoul(memory, nullptr, 0) != 0)
      snprintf(text, size, tr("a memory-mapped UART at %s, IRQ %s"), memory, irq[0] ? irq : "?");
    else
      snprintf(text, size, tr("a UART at %s, IRQ %s"), value[0] ? value : "?", irq[0] ? irq : "?");
    return;
  }
  char link[PATH_MAX + 32], device[PATH_MAX];
  snprintf(link, sizeof link, "%s/device/driver", dir);
  char driver[PATH_MAX];
  ssize_t n = readlink(link, driver, sizeof driver - 1);
  driver[n > 0 ? n : 0] = 0;
  const char* slash = strrchr(driver, '/');
  size_t at = static_cast<size_t>(snprintf(text, size, "%s", slash ? slash + 1 : driver[0] ? driver : tr("a serial device")));
  snprintf(link, sizeof link, "%s/device", dir);
  if (!realpath(link, device)) return;
  // The USB device is the first folder above the interface with a vendor.
  for (char* end; (end = strrchr(device, '/')) && end != device; *end = 0) {
    char vendor[16], product[16];
    attribute(device, "idVendor", vendor, sizeof vendor);
    if (!vendor[0]) continue;
    attribute(device, "idProduct", product, sizeof product);
    char maker[128], model[128], serial[128];
    attribute(device, "manufacturer", maker, sizeof maker);
    attribute(device, "product", model, sizeof model);
    attribute(device, "serial", serial, sizeof serial);
    if (at < size) at += static_cast<size_t>(snprintf(text + at, size - at, ", USB %s:%s", vendor, product));
    if (at < size && (maker[0] || model[0]))
      at += static_cast<size_t>(snprintf(text + at, size - at, ", %s%s%s", maker, maker[0] && model[0] ? " " : "", model));
    if (at < size && serial[0]) snprintf(text + at, size - at, tr(", serial %s"), serial);
    return;
  }
}

}  // namespace

void portState(int index, const char* device, unsigned short base, char* text, size_t size) {
  char reason[512];
  if (!base) {
    if (!linux_absent_reason(device, index, reason, sizeof reason))
      snprintf(reason, sizeof reason, "%s", tr("its base meets another port's"));
    snprintf(text, size, tr("absent: %s"), reason);
    return;
  }
  size_t at = static_cast<size_t>(snprintf(text, size, tr("present at %X"), base));
  if (at >= size) return;
  if (linux_device_holder(device, true, reason, sizeof reason)) {
    snprintf(text + at, size - at, ", %s", reason);
  } else if (access(device, R_OK | W_OK) != 0) {
    int e = errno;
    char hint[400] = "";
    if (e == EACCES || e == EPERM) linux_access_hint(device, hint, sizeof hint);
    snprintf(text + at, size - at, tr(", but %s"), trError(e));
    at += strlen(text + at);
    if (hint[0] && at < size) snprintf(text + at, size - at, " (%s)", hint);
  }
}

int portNotALine(const char* device, char* text, size_t size) {
  struct stat st;
  if (stat(device, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  const char* why = linux_not_a_line(st.st_rdev);
  if (why) snprintf(text, size, "%s", tr(why));
  return why != nullptr;
}

int portDeviceCheck(const char* device, int index, char* text, size_t size) {
  return linux_absent_reason(device, index, text, size) ? 0 : 1;
}

void portDevicesList(FILE* to) {
  fprintf(to, "\n%s\n", tr("Serial devices of this machine:"));
  int found = 0;
  dirent** names;
  int n = scandir("/dev/serial/by-id", &names, notDot, alphasort);
  for (int i = 0; i < n; i++) {
    char path[PATH_MAX], target[PATH_MAX];
    snprintf(path, sizeof path, "/dev/serial/by-id/%s", names[i]->d_name);
    if (realpath(path, target)) fprintf(to, "  %s -> %s\n", path, target), found++;
    free(names[i]);
  }
  if (n >= 0) free(names);
  n = scandir("/sys/class/tty", &names, serialName, alphasort);
  for (int i = 0; i < n; i++) {
    char what[1024];
    describe(names[i]->d_name, what, sizeof what);
    if (what[0]) fprintf(to, "  /dev/%s  %s\n", names[i]->d_name, what), found++;
    free(names[i]);
  }
  if (n >= 0) free(names);
  if (!found) fprintf(to, "  %s\n", tr("(none found)"));
}

namespace {

// Puts the name of the folder `dir`, just made, on the disk in its parent.
bool syncParent(const char* dir) {
  char parent[PATH_MAX];
  snprintf(parent, sizeof parent, "%s", dir);
  char* slash = strrchr(parent, '/');
  if (!slash) snprintf(parent, sizeof parent, ".");
  else if (slash == parent) parent[1] = 0;
  else *slash = 0;
  int fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  int e = errno;
  close(fd);
  errno = e;
  return ok;
}

}  // namespace

int portDeviceFull(const char* device, char* full, size_t size) {
  full[0] = 0;
  errno = 0;
  if (device[0] == '/') return 0;
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) return 0;
  while (device[0] == '.' && device[1] == '/') device += 2;
  if (static_cast<size_t>(snprintf(full, size, "%s%s%s", here, strcmp(here, "/") == 0 ? "" : "/", device)) >= size) {
    full[0] = 0;
    errno = ENAMETOOLONG;
    return 0;
  }
  return 1;
}

int portMakeFolders(const char* path, const char* home, char* failed, size_t size) {
  char dir[PATH_MAX];
  failed[0] = 0;
  if (static_cast<size_t>(snprintf(dir, sizeof dir, "%s", path)) >= sizeof dir) {
    errno = ENAMETOOLONG;
    return 0;
  }
  char* last = strrchr(dir, '/');
  if (!last) return 1;
  *last = 0;
  if (!dir[0]) return 1;
  // Those bits exactly: a folder others may write in would make every
  // table in it one that no program trusts.
  mode_t mask = umask(0);
  for (char* p = dir + 1;; p++) {
    if (*p != '/' && *p) continue;
    char was = *p;
    *p = 0;
    mode_t mode = strcmp(dir, home) == 0 ? 0700 : 0755;
    if (mkdir(dir, mode) == 0) {
      // The new name outlives a power cut only once its parent is on the disk.
      if (!syncParent(dir)) {
        snprintf(failed, size, "%s", dir);
        umask(mask);
        return 0;
      }
    } else if (errno != EEXIST) {
      snprintf(failed, size, "%s", dir);
      umask(mask);
      return 0;
    }
    *p = was;
    if (!was) break;
  }
  umask(mask);
  struct stat st;
  int got = stat(dir, &st);
  if (got != 0 || !S_ISDIR(st.st_mode)) {
    if (got == 0) errno = ENOTDIR;
    snprintf(failed, size, "%s", dir);
    return 0;
  }
  return 1;
}
