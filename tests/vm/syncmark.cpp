// vm_syncmark.so, preloaded into a program in the guest: after each
// fdatasync and fsync of the file VM_SYNCMARK_FILE that succeeds, a mark
// "sync:SIZE" in the dm-log-writes log of the device VM_SYNCMARK_DEVICE,
// SIZE being the file's size when the call began. A power cut after that
// mark must find at least SIZE bytes of the file.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>

#include "dmmark.h"

namespace {

int synced(int (*real)(int), int fd) {
  const char* device = std::getenv("VM_SYNCMARK_DEVICE");
  const char* name = std::getenv("VM_SYNCMARK_FILE");
  struct stat st, named;
  bool watched = device && name && fstat(fd, &st) == 0 && stat(name, &named) == 0 && st.st_dev == named.st_dev &&
                 st.st_ino == named.st_ino;
  int r = real(fd);
  if (r == 0 && watched) {
    char text[48];
    std::snprintf(text, sizeof text, "sync:%lld", static_cast<long long>(st.st_size));
    dmMark(device, text);
  }
  return r;
}

}  // namespace

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  return synced(real, fd);
}

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return synced(real, fd);
}
