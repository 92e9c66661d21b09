/*
 * Reads a file's owner, bits and extended attributes into one comparable, printable value, sets
 * attributes, and probes in a child process whether another user could run a program. An ACL built
 * here as bytes is set like any other attribute, and a later reading returns it among the
 * attributes.
 */
#include "standing.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "run.h"

std::ostream& operator<<(std::ostream& o, const Standing& s) {
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", s.mode);
  o << "uid " << s.uid << " gid " << s.gid << " mode " << mode;
  for (auto& [name, value] : s.attributes) o << " " << name << " (" << value.size() << " bytes)";
  return o;
}

Standing standingOf(const std::string& path) {
  struct stat st;
  Standing s{0, 0, 0, {}};
  // A path that lstat cannot read gives all zeros, not an error.
  if (lstat(path.c_str(), &st) != 0) return s;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.mode = st.st_mode & 07777;
  char names[65536], value[65536];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  // Names lie back to back, each ended by a NUL, hence the extra 1; a failed listing (-1) leaves
  // the map empty.
  for (const char* p = names; n > 0 && p < names + n; p += std::string(p).size() + 1) {
    ssize_t len = lgetxattr(path.c_str(), p, value, sizeof value);
    if (len >= 0) s.attributes[p] = std::string(value, static_cast<size_t>(len));
  }
  return s;
}

std::string aclBytes(const std::vector<AclEntry>& entries) {
  auto put = [](std::string& b, unsigned v, int bytes) {
    // Low byte first: 4321 (0x10e1) in 4 bytes gives e1 10 00 00.
    for (int i = 0; i < bytes; i++) b += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string b;
  put(b, 2, 4);  // the version of the system's form
  for (auto& e : entries) {
    put(b, e.tag, 2);
    put(b, e.perm, 2);
    put(b, e.tag == 0x02 || e.tag == 0x08 ? e.id : 0xffffffffu, 4);
  }
  return b;
}

bool setAttribute(const std::string& path, const std::string& name, const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::string otherUsersMissing(const std::string& program) {
  if (geteuid() != 0) return "only root can run the programs as other users (the CI runs as root)";
  TempDir d;
  std::string parent = d.path.substr(0, d.path.rfind('/'));
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    // Groups change before the user, since after setuid the process lacks the right to change
    // them.
    gid_t groups[] = {runnerUid};
    bool reaches = setgroups(1, groups) == 0 && setgid(runnerUid) == 0 && setuid(runnerUid) == 0 &&
                   access(program.c_str(), X_OK) == 0 && access(parent.c_str(), W_OK | X_OK) == 0;
    // _exit keeps the child from flushing the test's copied stdio buffers or running its
    // destructors.
    _exit(reaches ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return "";
  return "another user cannot reach " + program + " or " + parent + " (a folder of root's alone on the way)";
}
