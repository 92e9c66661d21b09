// standing.h — what a file is besides its bytes, for the tests that a new
// file keeps what the old one was: owner, group, permission bits, ACL and
// extended attributes; and the users the tests run the programs as.
//   Standing          owner, group, bits, each extended attribute with its value
//   standingOf        a file's, as the system has it
//   aclBytes          an access or default ACL as the system stores it (system.posix_acl_*)
//   setAttribute      an extended attribute set on a file or folder
//   otherUsersMissing why the programs cannot be run as other users here, or ""
//   runnerUid, ownerUid, teamGid   the users and group of those tests
//   expectTemporaryShutToOthers   no one the old file keeps out gets into the new one while it is made
#pragma once

#include <sys/types.h>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "run.h"

struct Standing {
  uid_t uid;
  gid_t gid;
  unsigned mode;                                  // permission bits
  std::map<std::string, std::string> attributes;  // name, value
  bool operator==(const Standing&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Standing& s);

// The standing of the file at `path` (not following a link).
Standing standingOf(const std::string& path);

// One entry of an ACL: a tag of the system's (ACL_USER_OBJ 0x01, ACL_USER
// 0x02, ACL_GROUP_OBJ 0x04, ACL_GROUP 0x08, ACL_MASK 0x10, ACL_OTHER 0x20),
// its permission bits (4 r, 2 w, 1 x) and the user or group of ACL_USER and
// ACL_GROUP.
struct AclEntry {
  unsigned short tag, perm;
  unsigned id;
};
// The value of system.posix_acl_access / _default for the entries, in the
// order the system keeps them (by tag, then id).
std::string aclBytes(const std::vector<AclEntry>& entries);

// Sets the attribute; false (errno set) if the file system refuses it.
bool setAttribute(const std::string& path, const std::string& name, const std::string& value);

// "" when the test runs as root, which can run a program as any user
// (RunOptions::uid), and the user runnerUid can reach `program` (as
// reachableProgram gives it) and the folder of the tests' folders (a TMPDIR
// of root's alone is out of its reach); otherwise the reason to skip.
std::string otherUsersMissing(const std::string& program);

// A user who runs the programs, another who owns the files, and a group of
// the two; none needs to be known to the system by name.
inline constexpr uid_t runnerUid = 4000, ownerUid = 4001;
inline constexpr gid_t teamGid = 5000;

struct WindowCase {
  const char* name;
  std::function<void(const TempDir&)> setup;  // fills the folder; `target` keeps runnerUid out
};

// For each case, a run of `program` (as root, with `args`) rewriting
// `target` in a folder filled by `setup`, every call that could give its
// temporary file (target + ".tmp") its owner, ACL or bits held up a while
// (strace), while runnerUid, a member of teamGid whom the old file keeps
// out, tries all along to open the temporary for reading and for writing:
// it never gets in, and the target ends rewritten with the standing it had.
// The test must be root with strace (otherUsersMissing, straceMissing).
void expectTemporaryShutToOthers(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& target, const std::vector<WindowCase>& cases);
