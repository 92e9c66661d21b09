// devnodes — device nodes a test makes by number, where no open can reach
// the device behind them.
//   NodevDir  a folder of its own on a tmpfs mounted nodev; its nodes (mknod)
//
// A program under test must refuse some devices before it opens them (the
// system's console, which may be a live serial port; a virtual console).
// Such a test names the device by a node of its own, which no guard's mask
// covers, so the node sits where the kernel refuses every open of a device
// (EACCES): a fault that opens it after all fails there, and reaches
// nothing. Needs root in a private mount namespace (tools/guarded's).
#pragma once

#include <string>

#include "run.h"

struct NodevDir {
  TempDir dir;       // the mount point
  std::string path;  // the folder, "" when it could not be had
  std::string why;   // then why not, for GTEST_SKIP
  NodevDir();
  ~NodevDir();
  NodevDir(const NodevDir&) = delete;
  NodevDir& operator=(const NodevDir&) = delete;
  // The character device node `name` (major:minor) made in it: its path;
  // "" when it cannot be made.
  std::string node(const std::string& name, unsigned major, unsigned minor) const;
};
