// startup_bench — what a run of relgen, tonepatch and hexout costs, whole
// process, against a process that does nothing (/bin/true), and hexout
// against xxd -p on the largest capture.
//
//   startup_bench BINDIR [RUNS] [FOLDER...]
//
// In each FOLDER (default: /dev/shm when it is a tmpfs, and the current
// folder when it is not) a scratch folder gets relgen.asm and exchsimu.asm
// (the samples), a 60-byte capture and a 60000-byte one. Then RUNS rounds
// (default 501), each running every program once, in an order that turns
// from round to round, so that a slow spell of the machine falls on all of
// them alike:
//   true       /bin/true
//   relgen     relgen, rewriting relgen.asm
//   tonepatch  tonepatch, rewriting exchsimu.asm
//   hexout     hexout small.bin (60 bytes)
//   hexout60k  hexout big.bin (60000 bytes)
//   xxd60k     xxd -p big.bin >big.hex
// A run is timed from the spawn to the end of the wait, as a shell would see
// it; what the programs print goes to /dev/null. The table gives medians and
// the ratios to the goals, which hold on a tmpfs: relgen, tonepatch and
// hexout at most 1.3 times true, hexout60k below xxd60k. On a disk the
// programs also pay for the fsyncs that keep the user's files safe (xxd
// does none): the figures are shown there, not held to a goal.
//
// Exit status: 0 all goals met; 1 a goal missed; 2 cannot measure.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fsys.h"

#ifndef SAMPLES_DIR
#error "SAMPLES_DIR, the folder of the sample sources, must be given when building"
#endif

extern char** environ;

namespace {

const long tmpfsMagic = 0x01021994;
const double startGoal = 1.3;  // at most this many times /bin/true, on a tmpfs
const double xxdGoal = 1.0;    // hexout below xxd

struct Program {
  const char* name;
  std::vector<std::string> argv;
  const char* out;  // standard output: a file in the folder, or /dev/null
  std::vector<double> us;
};

double nowUs() { return static_cast<double>(fsNowNs()) / 1e3; }

bool copyFile(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  if (!in) return false;
  FILE* out = fopen(to.c_str(), "wb");
  bool ok = out != nullptr;
  char buf[65536];
  size_t got;
  while (ok && (got = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, got, out) == got;
  fclose(in);
  if (out && fclose(out) != 0) ok = false;
  return ok;
}

bool randomFile(const std::string& name, size_t size) {
  std::string bytes(size, '\0');
  unsigned x = 12345;
  for (auto& b : bytes) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// One whole run in the current folder; -1 if it could not be started or did
// not end with status 0.
double runOnce(const Program& p) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, p.out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::vector<char*> argv;
  for (auto& a : p.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  double t0 = nowUs();
  pid_t pid;
  int st = 0;
  bool ok = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0 && waitpid(pid, &st, 0) == pid;
  double t1 = nowUs();
  posix_spawn_file_actions_destroy(&fa);
  return ok && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? t1 - t0 : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Measures in `folder`; prints its table. 1: goals met, 0: missed, -1: failed.
int measure(const std::string& bin, const std::string& folder, int runs) {
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) {
    fprintf(stderr, "startup_bench: cannot reach %s: %s\n", folder.c_str(), strerror(errno));
    return -1;
  }
  bool tmpfs = static_cast<long>(fs.f_type) == tmpfsMagic;
  std::string work = folder + "/startup-bench.XXXXXX";
  if (!mkdtemp(work.data())) {
    fprintf(stderr, "startup_bench: cannot make a scratch folder in %s: %s\n", folder.c_str(), strerror(errno));
    return -1;
  }
  char here[4096];
  if (!getcwd(here, sizeof here) || chdir(work.c_str()) != 0) return -1;
  std::string samples = SAMPLES_DIR;
  int result = -1;
  if (copyFile(samples + "/relgen.asm", "relgen.asm") && copyFile(samples + "/exchsimu.asm", "exchsimu.asm") &&
      randomFile("small.bin", 60) && randomFile("big.bin", 60000)) {
    std::vector<Program> p = {
        {"true", {"/bin/true"}, "/dev/null", {}},
        {"relgen", {bin + "/relgen"}, "/dev/null", {}},
        {"tonepatch", {bin + "/tonepatch"}, "/dev/null", {}},
        {"hexout", {bin + "/hexout", "small.bin"}, "/dev/null", {}},
        {"hexout60k", {bin + "/hexout", "big.bin"}, "/dev/null", {}},
        {"xxd60k", {"/usr/bin/xxd", "-p", "big.bin"}, "big.hex", {}},
    };
    bool failed = false;
    for (int r = -1; r < runs && !failed; r++) {  // round -1 warms the caches
      for (size_t k = 0; k < p.size() && !failed; k++) {
        Program& q = p[(k + static_cast<size_t>(r + 1)) % p.size()];
        double us = runOnce(q);
        if (us < 0) {
          fprintf(stderr, "startup_bench: %s failed in %s\n", q.argv[0].c_str(), work.c_str());
          failed = true;
        } else if (r >= 0) {
          q.us.push_back(us);
        }
      }
    }
    if (!failed) {
      double base = median(p[0].us);
      double xxd = median(p[5].us);
      bool met = true;
      printf("%s (%s), %d runs each, median whole-process time:\n", folder.c_str(), tmpfs ? "tmpfs" : "not tmpfs", runs);
      printf("  %-10s %9s  %-22s %s\n", "program", "median", "ratio", "goal");
      for (size_t i = 0; i < p.size(); i++) {
        double m = median(p[i].us);
        char ratio[64] = "";
        char goal[64] = "";
        if (i >= 1 && i <= 3) {
          snprintf(ratio, sizeof ratio, "%.2f x true", m / base);
          if (tmpfs) {
            bool ok = m / base <= startGoal;
            met = met && ok;
            snprintf(goal, sizeof goal, "at most %.1f: %s", startGoal, ok ? "met" : "MISSED");
          } else {
            snprintf(goal, sizeof goal, "(fsyncs included)");
          }
        } else if (i == 4) {
          snprintf(ratio, sizeof ratio, "%.2f x xxd60k", m / xxd);
          if (tmpfs) {
            bool ok = m / xxd < xxdGoal;
            met = met && ok;
            snprintf(goal, sizeof goal, "below %.1f: %s", xxdGoal, ok ? "met" : "MISSED");
          } else {
            snprintf(goal, sizeof goal, "(hexout's fsync included)");
          }
        }
        printf("  %-10s %7.0f us  %-22s %s\n", p[i].name, m, ratio, goal);
      }
      result = met ? 1 : 0;
    }
  }
  if (chdir(here) != 0) result = -1;
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return result;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    fputs("usage: startup_bench BINDIR [RUNS] [FOLDER...]\n", stderr);
    return 2;
  }
  char binPath[4096];
  if (!realpath(argv[1], binPath)) {
    fprintf(stderr, "startup_bench: no folder %s\n", argv[1]);
    return 2;
  }
  std::string bin = binPath;
  int runs = argc > 2 ? atoi(argv[2]) : 501;
  if (runs < 5) {
    fputs("startup_bench: RUNS must be at least 5\n", stderr);
    return 2;
  }
  if (access("/usr/bin/xxd", X_OK) != 0) {
    fputs("startup_bench: needs /usr/bin/xxd (Debian: apt-get install xxd)\n", stderr);
    return 2;
  }
  std::vector<std::string> folders;
  for (int i = 3; i < argc; i++) folders.push_back(argv[i]);
  if (folders.empty()) {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) == 0 && static_cast<long>(fs.f_type) == tmpfsMagic) folders.push_back("/dev/shm");
    if (statfs(".", &fs) == 0 && static_cast<long>(fs.f_type) != tmpfsMagic) folders.push_back(".");
  }
  int status = 0;
  for (auto& f : folders) {
    int r = measure(bin, f, runs);
    if (r < 0) return 2;
    if (r == 0) status = 1;
  }
  return status;
}
