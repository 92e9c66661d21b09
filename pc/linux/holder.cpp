// holder — who has a serial device, and who may open it, as far as /proc
// and the device's own group tell: the words a person needs when sercap
// cannot take its port. Reads only: no device is opened here.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fsys.h"
#include "intl.h"
#include "linux.h"

namespace {

// A process other than this one with the device (st_rdev) open: each
// /proc/PID/fd/N is stat'ed, which follows the link without opening
// anything. 0 if none is found (another user's processes cannot be read
// but by root).
long openHolder(const struct stat& st) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  long self = static_cast<long>(getpid());
  long found = 0;
  while (!found) {
    dirent* e = readdir(proc);
    if (!e) break;
    if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    long pid = strtol(e->d_name, nullptr, 10);
    if (pid == self) continue;
    char fdDir[64];
    snprintf(fdDir, sizeof fdDir, "/proc/%ld/fd", pid);
    DIR* fds = opendir(fdDir);
    if (!fds) continue;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char link[384];
      snprintf(link, sizeof link, "%s/%s", fdDir, fd->d_name);
      struct stat t;
      if (stat(link, &t) == 0 && S_ISCHR(t.st_mode) && t.st_rdev == st.st_rdev) {
        found = pid;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

}  // namespace

int linux_device_holder(const char* path, int byLock, char* text, size_t size) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  if (byLock && fsLockHolder(path, text, size)) return 1;
  long pid = openHolder(st);
  if (!pid) return 0;
  fsProcessHolder(pid, text, size);
  return 1;
}

void linux_access_hint(const char* path, char* hint, size_t size) {
  struct stat st;
  if (stat(path, &st) != 0) {
    snprintf(hint, size, "%s", tr("a serial device is for its group, as a rule dialout: sudo adduser $USER dialout, then log in again"));
    return;
  }
  // Joining a group helps only where the group may read and write it.
  const group* g = (st.st_mode & 0060) == 0060 ? getgrgid(st.st_gid) : nullptr;
  if (g) {
    snprintf(hint, size, tr("a serial device is for its group, here %s: sudo adduser $USER %s, then log in again"),
             g->gr_name, g->gr_name);
    return;
  }
  const passwd* owner = getpwuid(st.st_uid);
  char name[64];
  if (owner) snprintf(name, sizeof name, "%s", owner->pw_name);
  else snprintf(name, sizeof name, "uid %u", static_cast<unsigned>(st.st_uid));
  if ((st.st_mode & 0060) == 0060)
    snprintf(hint, size, tr("only its owner, %s, and the members of its group (gid %u) may open it"), name,
             static_cast<unsigned>(st.st_gid));
  else
    snprintf(hint, size, tr("only its owner, %s, may open it: its group may not read and write it"), name);
}
