// portplaces — where the Linux machine keeps its tables of serial ports
// (the user's under the XDG configuration folder, the system's under the
// build's SYSCONFDIR), and how one is opened: a name at a time, links
// followed by hand as the kernel follows them, so that every folder a name
// is looked up in is seen, and the table believed only when no one but
// root and the user it belongs to may have written it there (the rule ssh
// has for its keys). What could not be read is never "not there".
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "com_devices.h"
#include "intl.h"

namespace {

// The kernel's own limit of links on one path (ELOOP past it).
const int linkMax = 40;

// Root, and the user the program runs as: the only ones a table may be
// left to.
bool trustedUser(uid_t u) { return u == 0 || u == geteuid(); }

void userName(uid_t u, char* out, size_t size) {
  const passwd* pw = getpwuid(u);
  if (pw) snprintf(out, size, "%s", pw->pw_name);
  else snprintf(out, size, "uid %u", static_cast<unsigned>(u));
}

// Whether every member of group `gid` (a user whose own group it is, or one
// of its list) is trusted, as ssh asks of a group-writable key; the group
// said for a person into `said`, with those who are not: "staff (alice,
// bob)". A group the system does not know, or that no one is in (the group
// of programs setgid to it), is not.
bool groupTrusted(gid_t gid, char* said, size_t size) {
  const group* g = getgrgid(gid);
  if (!g) {
    snprintf(said, size, "%u", static_cast<unsigned>(gid));
    return false;
  }
  char name[64], others[256] = "";
  snprintf(name, sizeof name, "%s", g->gr_name);
  int members = 0, untrusted = 0;
  size_t at = 0;
  auto member = [&](uid_t u, const char* who) {
    members++;
    if (trustedUser(u) || ++untrusted > 4 || at >= sizeof others) return;
    at += static_cast<size_t>(snprintf(others + at, sizeof others - at, "%s%s", untrusted > 1 ? ", " : "", who));
  };
  for (char** m = g->gr_mem; *m; m++) {
    const passwd* pw = getpwnam(*m);
    member(pw ? pw->pw_uid : static_cast<uid_t>(-1), *m);
  }
  setpwent();
  for (const passwd* pw; (pw = getpwent()) != nullptr;)
    if (pw->pw_gid == gid) member(pw->pw_uid, pw->pw_name);
  endpwent();
  if (untrusted) snprintf(said, size, "%s (%s%s)", name, others, untrusted > 4 ? ", ..." : "");
  else snprintf(said, size, "%s", name);
  return members > 0 && untrusted == 0;
}

bool hasAcl(int fd) {
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return getxattr(proc, "system.posix_acl_access", nullptr, 0) > 0;
}

// Who besides root and the runner may write the table (`folder` false), or
// replace it through the folder `name` on its way, as `st` (of `fd`) says:
// 1 when no one; else 0 with "not trusted: WHO may ..." and the mend in
// `reason`.
int othersMayWrite(const struct stat& st, int fd, bool folder, const char* name, char* reason, size_t size) {
  char how[PATH_MAX + 64];
  if (folder) snprintf(how, sizeof how, tr("may replace it through the folder %s"), name);
  else snprintf(how, sizeof how, "%s", tr("may write it"));
  if (!trustedUser(st.st_uid)) {
    char owner[64];
    userName(st.st_uid, owner, sizeof owner);
    if (folder)
      snprintf(reason, size, tr("not trusted: %s, the folder's owner, %s (only root's and this user's own are: ls -ld %s)"),
               owner, how, name);
    else
      snprintf(reason, size, tr("not trusted: %s, its owner, %s (only root's and this user's own are: ls -l %s)"), owner,
               how, name);
    return 0;
  }
  // In a sticky folder (like /tmp) only a name's owner may replace it, and
  // the next name's owner is asked in its turn.
  if (folder && (st.st_mode & S_ISVTX)) return 1;
  if (st.st_mode & S_IWOTH) {
    snprintf(reason, size, tr("not trusted: anyone %s (chmod o-w %s)"), how, name);
    return 0;
  }
  if (!(st.st_mode & S_IWGRP)) return 1;
  if (hasAcl(fd)) {
    snprintf(reason, size, tr("not trusted: others, by its ACL, %s (getfacl %s; chmod g-w %s)"), how, name, name);
    return 0;
  }
  char said[400];
  if (groupTrusted(st.st_gid, said, sizeof said)) return 1;
  snprintf(reason, size, tr("not trusted: the group %s %s (chmod g-w %s)"), said, how, name);
  return 0;
}

// What stands at a name where a table should be, when it is no file.
const char* notAFile(mode_t mode) {
  if (S_ISDIR(mode)) return tr("is a folder, not a file");
  if (S_ISFIFO(mode)) return tr("is a FIFO, not a file");
  if (S_ISCHR(mode)) return tr("is a character device, not a file");
  if (S_ISBLK(mode)) return tr("is a block device, not a file");
  if (S_ISSOCK(mode)) return tr("is a socket, not a file");
  return tr("is not a file");
}

// `where` and `name` as one path for a person: "etc" in ".", "/etc" in "/".
void joined(const char* where, const char* name, char* out, size_t size) {
  if (strcmp(where, ".") == 0) snprintf(out, size, "%s", name);
  else snprintf(out, size, "%s%s%s", where, where[strlen(where) - 1] == '/' ? "" : "/", name);
}

// The walk from the first folder to the table.
struct Walk {
  const char* table;  // the path asked for, for every line
  char* error;
  size_t room;
  int dir = -1;                  // the folder the next name is looked up in
  char where[PATH_MAX] = {};     // its path, for a person
  char untrusted[3 * PATH_MAX] = {};  // the first folder on the way others may write: said once the table is found
};

int fail(Walk& w, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fail(Walk& w, const char* format, ...) {
  int at = snprintf(w.error, w.room, "%s: ", w.table);
  if (at >= 0 && static_cast<size_t>(at) < w.room) {
    va_list a;
    va_start(a, format);
    vsnprintf(w.error + at, w.room - static_cast<size_t>(at), format, a);
    va_end(a);
  }
  if (w.dir >= 0) close(w.dir);
  w.dir = -1;
  return 0;
}

// The folder at `fd`, named `where`, is the one the next name is looked up in.
int enter(Walk& w, int fd, const char* where) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return fail(w, "%s (%s)", trError(e), where);
  }
  if (w.dir >= 0) close(w.dir);
  w.dir = fd;
  snprintf(w.where, sizeof w.where, "%s", where);
  if (!w.untrusted[0]) othersMayWrite(st, fd, true, where, w.untrusted, sizeof w.untrusted);
  return 1;
}

int enterTop(Walk& w, bool absolute) {
  const char* top = absolute ? "/" : ".";
  int fd = open(top, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(w, "%s (%s)", trError(errno), top);
  return enter(w, fd, top);
}

// A name in w.where could not be looked up (`err`): the table is broken.
int lookupFailed(Walk& w, int err, const char* name) {
  char path[PATH_MAX + 256];
  joined(w.where, name, path, sizeof path);
  if (err == EACCES) {
    struct stat st;
    char owner[64] = "?";
    unsigned mode = 0;
    if (fstat(w.dir, &st) == 0) userName(st.st_uid, owner, sizeof owner), mode = st.st_mode & 07777;
    return fail(w, tr("%s (this user may not look into the folder %s, %s's, mode %04o: ls -ld %s)"), trError(err),
                w.where, owner, mode, w.where);
  }
  if (err == ELOOP) return fail(w, tr("%s (a loop of symbolic links on its way: ls -l %s)"), trError(err), path);
  if (err == ENOTDIR) return fail(w, tr("%s (%s is no folder: ls -ld %s)"), trError(err), path, path);
  return fail(w, "%s (%s)", trError(err), path);
}

// The table, found as a regular file `name` in w.dir: opened and its own
// writers asked.
int openTable(Walk& w, const char* name, int* fd) {
  int f = openat(w.dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (f < 0) {
    int e = errno;
    if (e != EACCES) return lookupFailed(w, e, name);
    char owner[64] = "?";
    unsigned mode = 0;
    if (fstatat(w.dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) userName(st.st_uid, owner, sizeof owner), mode = st.st_mode & 07777;
    return fail(w, tr("%s (the table is %s's, mode %04o, and this user may not read it: ls -l %s)"), trError(e), owner,
                mode, w.table);
  }
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno;
    close(f);
    return S_ISREG(st.st_mode) ? fail(w, "%s", trError(e)) : fail(w, "%s", notAFile(st.st_mode));
  }
  char reason[3 * PATH_MAX];
  if (w.untrusted[0] || !othersMayWrite(st, f, false, w.table, reason, sizeof reason)) {
    close(f);
    return fail(w, "%s", w.untrusted[0] ? w.untrusted : reason);
  }
  close(w.dir);
  w.dir = -1;
  *fd = f;
  return 1;
}

}  // namespace

int portTableOpen(const char* path, int* fd, char* error, size_t room) {
  *fd = -1;
  Walk w{path, error, room};
  // What is still to be looked up: the path, and the targets of the links
  // met on it put in front of what follows them.
  char rest[PATH_MAX * 2];
  if (strlen(path) >= PATH_MAX) return fail(w, "%s", trError(ENAMETOOLONG));
  snprintf(rest, sizeof rest, "%s", path);
  if (!enterTop(w, rest[0] == '/')) return 0;
  int links = 0;
  for (size_t at = 0;;) {
    while (rest[at] == '/') at++;
    if (!rest[at]) return fail(w, "%s", notAFile(S_IFDIR));
    size_t len = strcspn(rest + at, "/");
    char name[NAME_MAX + 1];
    if (len > NAME_MAX) return lookupFailed(w, ENAMETOOLONG, "...");
    memcpy(name, rest + at, len);
    name[len] = 0;
    at += len;
    size_t next = at;
    while (rest[next] == '/') next++;
    bool last = !rest[next];
    if (strcmp(name, ".") == 0 && !last) continue;
    struct stat st;
    if (fstatat(w.dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      if (e != ENOENT) return lookupFailed(w, e, name);
      // No such file, nor a folder on the way: no table.
      close(w.dir);
      w.dir = -1;
      return 1;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > linkMax) return lookupFailed(w, ELOOP, name);
      char target[PATH_MAX];
      ssize_t n = readlinkat(w.dir, name, target, sizeof target - 1);
      if (n < 0) return lookupFailed(w, errno, name);
      target[n] = 0;
      char joinedRest[sizeof rest];
      if (static_cast<size_t>(snprintf(joinedRest, sizeof joinedRest, "%s%s", target, rest + at)) >= sizeof joinedRest)
        return lookupFailed(w, ENAMETOOLONG, name);
      memcpy(rest, joinedRest, sizeof rest);
      at = 0;
      if (rest[0] == '/' && !enterTop(w, true)) return 0;
      continue;
    }
    if (last) {
      if (!S_ISREG(st.st_mode)) return fail(w, "%s", notAFile(st.st_mode));
      return openTable(w, name, fd);
    }
    if (!S_ISDIR(st.st_mode)) return lookupFailed(w, ENOTDIR, name);
    int d = openat(w.dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return lookupFailed(w, errno, name);
    char where[PATH_MAX + 256];
    joined(w.where, name, where, sizeof where);
    if (!enter(w, d, where)) return 0;
  }
}

namespace {

// `format` of the value of `variable` into `out`: 1; 0, with the reason in
// `note`, when it does not fit.
int placed(char* out, const char* dir, const char* tail, const char* variable, char* note, size_t size) {
  if (static_cast<size_t>(snprintf(out, portNameRoom, "%s%s", dir, tail)) < portNameRoom) return 1;
  out[0] = 0;
  snprintf(note, size, tr("%s%s: longer than the %zu bytes a table's path may have"), variable, tail, portLineMax);
  return 0;
}

}  // namespace

int portTablePlaces(const char* tableDir, PortPlace (&places)[portPlaceCount]) {
  for (PortPlace& p : places) p = PortPlace();
  PortPlace& user = places[0];
  // The XDG rule: a variable that is not a full path is not used, nor is
  // HOME then: a table relative to wherever the program runs is no table
  // of the user's.
  const char* config = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  const char* dir = nullptr;
  const char* variable = nullptr;
  size_t at = 0;
  if (config && config[0] == '/') {
    dir = config;
    variable = "$XDG_CONFIG_HOME";
  } else if (config && config[0]) {
    at = static_cast<size_t>(snprintf(user.note, sizeof user.note, tr("XDG_CONFIG_HOME (%s) is not a full path, and is not used"), config));
  }
  static char dotConfig[portNameRoom];
  if (!dir && home && home[0] == '/') {
    if (placed(dotConfig, home, "/.config", "$HOME", user.note, sizeof user.note)) {
      dir = dotConfig;
      variable = "$HOME/.config";
    } else {
      user.broken = true;
    }
  } else if (!dir && at < sizeof user.note) {
    const char* sep = at ? "; " : "";
    if (home && home[0])
      snprintf(user.note + at, sizeof user.note - at, tr("%sHOME (%s) is not a full path, and is not used"), sep, home);
    else
      snprintf(user.note + at, sizeof user.note - at, tr("%sHOME is not set"), sep);
  }
  if (dir) {
    if (placed(user.path, dir, "/exchtools/ports", variable, user.note, sizeof user.note)) snprintf(user.home, sizeof user.home, "%s", dir);
    else user.broken = true;
  }
  PortPlace& system = places[1];
  if (!placed(system.path, tableDir, "/ports", tableDir, system.note, sizeof system.note)) system.broken = true;
  return 1;
}
