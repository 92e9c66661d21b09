// wholerun.h — a program set beside its peer, whole processes timed as a
// shell sees them, for the benchmarks of the programs' runs.
//   Run            one program: its command line and where its standard output goes
//   timeRun        one run, from the spawn to the end of its wait, in microseconds
//   systemCalls    how many system calls one run makes (under strace)
//   Paired         what interleaved pairs of two programs gave
//   runPairs       a program and its peer, one after the other, in turn
//   onTmpfs        whether a folder is on a tmpfs
//   median         of a list
//
// A pair runs the program and its peer one right after the other, the order
// turned from pair to pair, so that a slow spell of a shared machine falls
// on both alike; the ratio of each pair is its program's time over its
// peer's, and the figure is the median of those ratios.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fsys.h"

extern char** environ;

namespace wholerun {

struct Run {
  std::vector<std::string> argv;
  std::string out = "/dev/null";  // standard output, opened as a shell's > does
};

// One whole run in the current folder: microseconds from its spawn to the
// end of its wait; -1 if it could not be started or did not end with 0.
inline double timeRun(const Run& r) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::vector<char*> argv;
  for (auto& a : r.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  long long t0 = fsNowNs();
  pid_t pid;
  int st = 0;
  bool ok = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0 && waitpid(pid, &st, 0) == pid;
  long long t1 = fsNowNs();
  posix_spawn_file_actions_destroy(&fa);
  return ok && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? static_cast<double>(t1 - t0) / 1e3 : -1;
}

// The system calls of one run, from its exec to its exit, as strace counts
// them (one line each); -1 without strace.
inline int systemCalls(const Run& r) {
  char log[] = "/tmp/wholerun-strace.XXXXXX";
  int fd = mkstemp(log);
  if (fd < 0) return -1;
  close(fd);
  Run traced;
  traced.argv = {"/usr/bin/strace", "-qq", "-o", log};
  traced.argv.insert(traced.argv.end(), r.argv.begin(), r.argv.end());
  traced.out = r.out;
  int calls = -1;
  if (access("/usr/bin/strace", X_OK) == 0 && timeRun(traced) >= 0) {
    calls = 0;
    if (FILE* f = fopen(log, "r")) {
      // Read a piece at a time: a line longer than a piece counts once.
      const size_t pieceSpace = 4096;
      char line[pieceSpace];
      bool lineStart = true;
      while (fgets(line, sizeof line, f)) {
        if (lineStart && line[0] != '+' && line[0] != '-') calls++;
        lineStart = strchr(line, '\n') != nullptr;
      }
      fclose(f);
    }
  }
  unlink(log);
  return calls;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Paired {
  double program = 0, peer = 0;  // median times, microseconds
  double ratio = 0;              // median of the pairs' ratios
  bool failed = false;           // a run did not end with status 0
};

// `pairs` interleaved pairs of `program` and `peer` (after one of each to
// warm the caches).
inline Paired runPairs(const Run& program, const Run& peer, int pairs) {
  Paired p;
  std::vector<double> a, b, ratios;
  for (int i = -1; i < pairs; i++) {
    double x, y;
    if (i % 2 == 0) {
      x = timeRun(program);
      y = timeRun(peer);
    } else {
      y = timeRun(peer);
      x = timeRun(program);
    }
    if (x < 0 || y < 0) {
      p.failed = true;
      return p;
    }
    if (i < 0) continue;
    a.push_back(x);
    b.push_back(y);
    ratios.push_back(x / y);
  }
  p.program = median(a);
  p.peer = median(b);
  p.ratio = median(ratios);
  return p;
}

inline bool onTmpfs(const std::string& folder) {
  const long tmpfsMagic = 0x01021994;
  struct statfs fs;
  return statfs(folder.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == tmpfsMagic;
}

}  // namespace wholerun
