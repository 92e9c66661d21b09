/*
 * Mounts a small nodev tmpfs over a temporary folder and makes device nodes in it; path stays
 * empty unless the mount succeeds, and both node() and the destructor test it.
 */
#include "devnodes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

NodevDir::NodevDir() {
  const char* guarded = getenv("EXCHTOOLS_GUARDED");
  if (!guarded || strcmp(guarded, "1") != 0) {
    why = "not under tools/guarded, whose private mount namespace the nodev folder needs";
    return;
  }
  if (geteuid() != 0) {
    why = "only root can mount the nodev folder and make device nodes";
    return;
  }
  if (mount("exchtools-nodev", dir.path.c_str(), "tmpfs", MS_NODEV | MS_NOSUID | MS_NOEXEC, "size=64k,mode=0755") != 0) {
    why = std::string("a nodev tmpfs cannot be mounted: ") + strerror(errno);
    return;
  }
  path = dir.path;
}

NodevDir::~NodevDir() {
  // Runs before the member dir is destroyed, so the mount is detached first, even if still busy.
  if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
}

std::string NodevDir::node(const std::string& name, unsigned major, unsigned minor) const {
  if (path.empty()) return "";
  std::string at = path + "/" + name;
  // A name already there fails with EEXIST, so a repeat gives "" too.
  if (mknod(at.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) return "";
  return at;
}
