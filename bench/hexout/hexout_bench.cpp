// hexout_bench — hexout beside xxd -p, whole processes, converting the same
// random bytes: 1000, 10000 and 60000 of them (the largest capture), and
// how many system calls each makes.
//
//   hexout_bench HEXOUT [PAIRS] [FOLDER]
//
// In FOLDER (default /dev/shm) a scratch folder gets the three captures.
// For each size, hexout and xxd then run in PAIRS interleaved pairs
// (default 301; wholerun.h), each finding the output of the run before:
// hexout replaces its .asc, and xxd's output is emptied by the redirection,
// as when a capture is converted again. The goals hold on a tmpfs: at most
// 1.00 times xxd's time at 1000 and 10000 bytes, at most 0.65 at 60000. On a
// disk hexout also pays for the fsyncs that put the user's file on the disk
// before it reports success, which xxd does not do: the figures are shown
// there, not held to a goal. The system calls (strace, where it is
// installed) are shown beside xxd's: hexout's fsyncs, its lock and its
// temporary file are calls xxd does not make.
//
// Exit status: 0 all goals met; 1 a goal missed; 2 cannot measure.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "wholerun.h"

namespace {

using wholerun::Run;

bool randomFile(const std::string& name, size_t size) {
  std::string bytes(size, '\0');
  unsigned x = 12345;
  for (auto& b : bytes) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    fputs("usage: hexout_bench HEXOUT [PAIRS] [FOLDER]\n", stderr);
    return 2;
  }
  char hexout[PATH_MAX];
  if (!realpath(argv[1], hexout) || access(hexout, X_OK) != 0) {
    fprintf(stderr, "hexout_bench: no hexout program at %s (build the hexout target first)\n", argv[1]);
    return 2;
  }
  int pairs = argc > 2 ? atoi(argv[2]) : 301;
  if (pairs < 5) {
    fputs("hexout_bench: PAIRS must be at least 5\n", stderr);
    return 2;
  }
  std::string folder = argc > 3 ? argv[3] : "/dev/shm";
  if (access("/usr/bin/xxd", X_OK) != 0) {
    fputs("hexout_bench: needs /usr/bin/xxd (Debian: apt-get install xxd)\n", stderr);
    return 2;
  }
  bool tmpfs = wholerun::onTmpfs(folder);
  std::string work = folder + "/hexout-bench.XXXXXX";
  if (!mkdtemp(work.data()) || chdir(work.c_str()) != 0) {
    fprintf(stderr, "hexout_bench: cannot make a scratch folder in %s: %s\n", folder.c_str(), strerror(errno));
    return 2;
  }
  const struct {
    size_t bytes;
    double goal;  // at most this many times xxd's time
  } sizes[] = {{1000, 1.0}, {10000, 1.0}, {60000, 0.65}};
  int status = 0;
  printf("%s (%s), %d interleaved pairs each, median whole-process time:\n", folder.c_str(),
         tmpfs ? "tmpfs" : "not tmpfs", pairs);
  printf("  %-12s %9s %9s %7s   %-20s %s\n", "bytes", "hexout", "xxd -p", "ratio", "goal", "system calls");
  for (auto& s : sizes) {
    std::string name = "c" + std::to_string(s.bytes);
    if (!randomFile(name + ".bin", s.bytes)) {
      fprintf(stderr, "hexout_bench: cannot write %s.bin in %s\n", name.c_str(), work.c_str());
      status = 2;
      break;
    }
    const Run program{{hexout, name + ".bin"}};
    const Run peer{{"/usr/bin/xxd", "-p", name + ".bin"}, name + ".hex"};
    wholerun::Paired p = wholerun::runPairs(program, peer, pairs);
    if (p.failed) {
      fprintf(stderr, "hexout_bench: a run failed in %s\n", work.c_str());
      status = 2;
      break;
    }
    char goal[64] = "(hexout's fsyncs included)";
    if (tmpfs) {
      bool met = p.ratio <= s.goal;
      if (!met) status = 1;
      snprintf(goal, sizeof goal, "at most %.2f: %s", s.goal, met ? "met" : "MISSED");
    }
    int calls = wholerun::systemCalls(program), peerCalls = wholerun::systemCalls(peer);
    char counted[64] = "not counted (no strace)";
    if (calls >= 0) snprintf(counted, sizeof counted, "%d, xxd %d", calls, peerCalls);
    printf("  %-12zu %6.0f us %6.0f us %7.3f   %-20s %s\n", s.bytes, p.program, p.peer, p.ratio, goal, counted);
  }
  if (chdir("/") != 0) status = 2;
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return status;
}
