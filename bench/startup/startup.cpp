// startup_bench — what a run of relgen and of tonepatch costs, whole
// process, beside a process that does nothing (/bin/true) and beside
// `sed -i` rewriting a file of the same text, and how many system calls
// each makes; and beside them the file-system steps of a rewrite alone
// (rewrite_steps), what keeping the user's file safe costs at the least.
//
//   startup_bench BINDIR [PAIRS] [FOLDER...]
//
// In each FOLDER (default: /dev/shm) a scratch folder gets relgen.asm and
// exchsimu.asm (the samples) and a copy of each for sed. Each program and
// its peer then run in PAIRS interleaved pairs (default 501; wholerun.h):
//   relgen / true        relgen rewriting relgen.asm; /bin/true
//   tonepatch / true     tonepatch rewriting exchsimu.asm; /bin/true
//   relgen / sed -i      sed -i rewriting the copy of relgen.asm
//   tonepatch / sed -i   sed -i rewriting the copy of exchsimu.asm
//   steps / true         rewrite_steps rewriting a third copy of relgen.asm
// What the programs print goes to /dev/null. The goals hold on a tmpfs:
// relgen and tonepatch at most 1.15 times true, in at most 70 system calls
// (strace, where it is installed). On a disk the programs also pay for the
// fsyncs that keep the user's files safe (sed does none): the figures are
// shown there, not held to a goal.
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

#ifndef SAMPLES_DIR
#error "SAMPLES_DIR, the folder of the sample sources, must be given when building"
#endif

namespace {

const double timeGoal = 1.15;  // at most this many times /bin/true, on a tmpfs
const int callsGoal = 70;      // system calls of a run, at most

using wholerun::Run;

// Measures in `folder`; prints its table. 1: goals met, 0: missed, -1: failed.
int measure(const std::string& bin, const std::string& folder, int pairs) {
  bool tmpfs = wholerun::onTmpfs(folder);
  std::string work = folder + "/startup-bench.XXXXXX";
  if (!mkdtemp(work.data())) {
    fprintf(stderr, "startup_bench: cannot make a scratch folder in %s: %s\n", folder.c_str(), strerror(errno));
    return -1;
  }
  std::error_code ec;
  std::string samples = SAMPLES_DIR;
  for (const char* name : {"relgen.asm", "exchsimu.asm"}) {
    std::filesystem::copy_file(samples + "/" + name, work + "/" + name, ec);
    if (!ec) std::filesystem::copy_file(samples + "/" + name, work + "/sed-" + name, ec);
    if (!ec) std::filesystem::copy_file(samples + "/" + name, work + "/steps-" + name, ec);
    if (ec) {
      fprintf(stderr, "startup_bench: cannot copy the sample %s: %s\n", name, ec.message().c_str());
      return -1;
    }
  }
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here) || chdir(work.c_str()) != 0) return -1;

  const Run truth{{"/bin/true"}};
  const Run relgen{{bin + "/relgen"}}, tonepatch{{bin + "/tonepatch"}};
  const Run sedRelgen{{"/bin/sed", "-i", "s/x/x/", "sed-relgen.asm"}};
  const Run sedTonepatch{{"/bin/sed", "-i", "s/x/x/", "sed-exchsimu.asm"}};
  const Run steps{{bin + "/rewrite_steps", "steps-relgen.asm"}};
  struct Row {
    const char* name;
    const Run &program, &peer;
    bool goal;  // held to timeGoal
  } rows[] = {
      {"relgen / true", relgen, truth, true},
      {"tonepatch / true", tonepatch, truth, true},
      {"relgen / sed -i", relgen, sedRelgen, false},
      {"tonepatch / sed -i", tonepatch, sedTonepatch, false},
      {"steps / true", steps, truth, false},
  };
  int result = 1;
  printf("%s (%s), %d interleaved pairs each, median whole-process time:\n", folder.c_str(),
         tmpfs ? "tmpfs" : "not tmpfs", pairs);
  printf("  %-20s %9s %9s %7s   %s\n", "program / peer", "program", "peer", "ratio", "goal");
  for (const Row& row : rows) {
    wholerun::Paired p = wholerun::runPairs(row.program, row.peer, pairs);
    if (p.failed) {
      fprintf(stderr, "startup_bench: %s: a run failed in %s\n", row.name, work.c_str());
      result = -1;
      break;
    }
    char goal[64] = "";
    if (row.goal && tmpfs) {
      bool met = p.ratio <= timeGoal;
      if (!met) result = 0;
      snprintf(goal, sizeof goal, "at most %.2f: %s", timeGoal, met ? "met" : "MISSED");
    } else if (row.goal) {
      snprintf(goal, sizeof goal, "(fsyncs included)");
    }
    printf("  %-20s %6.0f us %6.0f us %7.3f%s%s\n", row.name, p.program, p.peer, p.ratio, goal[0] ? "   " : "", goal);
  }
  if (result >= 0) {
    int calls[] = {wholerun::systemCalls(relgen), wholerun::systemCalls(tonepatch), wholerun::systemCalls(truth),
                   wholerun::systemCalls(sedRelgen)};
    if (calls[0] < 0) {
      printf("  system calls: not counted (no /usr/bin/strace)\n");
    } else {
      bool met = calls[0] <= callsGoal && calls[1] <= callsGoal;
      if (!met) result = 0;
      printf("  system calls of a run: relgen %d, tonepatch %d (at most %d: %s); true %d, sed -i %d\n", calls[0],
             calls[1], callsGoal, met ? "met" : "MISSED", calls[2], calls[3]);
    }
  }
  if (chdir(here) != 0) result = -1;
  std::filesystem::remove_all(work, ec);
  return result;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    fputs("usage: startup_bench BINDIR [PAIRS] [FOLDER...]\n", stderr);
    return 2;
  }
  char binPath[PATH_MAX];
  if (!realpath(argv[1], binPath)) {
    fprintf(stderr, "startup_bench: no folder %s\n", argv[1]);
    return 2;
  }
  int pairs = argc > 2 ? atoi(argv[2]) : 501;
  if (pairs < 5) {
    fputs("startup_bench: PAIRS must be at least 5\n", stderr);
    return 2;
  }
  std::vector<std::string> folders;
  for (int i = 3; i < argc; i++) folders.push_back(argv[i]);
  if (folders.empty()) folders.push_back("/dev/shm");
  int status = 0;
  for (auto& f : folders) {
    int r = measure(binPath, f, pairs);
    if (r < 0) return 2;
    if (r == 0) status = 1;
  }
  return status;
}
