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
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "linux.h"

namespace {

// The name a process runs under (/proc/PID/comm), or "" if it cannot be told.
void processName(long pid, char* name, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/comm", pid);
  name[0] = 0;
  FILE* f = fopen(path, "re");
  if (!f) return;
  if (fgets(name, static_cast<int>(size), f)) name[strcspn(name, "\n")] = 0;
  fclose(f);
}

void sayHolder(long pid, char* text, size_t size) {
  char name[64];
  processName(pid, name, sizeof name);
  if (name[0]) snprintf(text, size, "held by %s, pid %ld", name, pid);
  else snprintf(text, size, "held by pid %ld", pid);
}

// The process whose flock is on the file (st_dev, st_ino): /proc/locks, one
// lock a line, "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; waiters'
// lines ("1: -> FLOCK ...") left out. 0 if none is found.
long flockHolder(const struct stat& st) {
  FILE* f = fopen("/proc/locks", "re");
  if (!f) return 0;
  char line[256];
  long found = 0;
  while (!found && fgets(line, sizeof line, f)) {
    char kind[16];
    long pid;
    unsigned maj, min;
    unsigned long ino;
    if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min, &ino) != 5) continue;
    if (strcmp(kind, "FLOCK") == 0 && maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino)
      found = pid;
  }
  fclose(f);
  return found;
}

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
  long pid = byLock ? flockHolder(st) : 0;
  if (!pid) pid = openHolder(st);
  if (!pid) return 0;
  sayHolder(pid, text, size);
  return 1;
}

void linux_access_hint(const char* path, char* hint, size_t size) {
  struct stat st;
  const group* g = stat(path, &st) == 0 && st.st_gid != 0 ? getgrgid(st.st_gid) : nullptr;
  const char* name = g ? g->gr_name : "dialout";
  snprintf(hint, size, "a serial device is for its group, here %s: sudo adduser $USER %s, then log in again", name,
           name);
}
