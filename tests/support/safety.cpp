#include "safety.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>

namespace {

// "[ relgen ] " for a program's path.
std::string label(const std::string& program) {
  return "[ " + program.substr(program.rfind('/') + 1) + " ] ";
}

}  // namespace

void expectKillTables(const std::string& program, const std::vector<FolderCase>& cases, const RunOptions& opt) {
  for (auto& c : cases) {
    if (sanitizedBuild && &c != &cases[0]) {
      std::cout << label(program) << c.name << ": left to the build without sanitizers\n";
      continue;
    }
    auto started = std::chrono::steady_clock::now();
    KillTable t = killTable(program, c.setup, opt);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << label(program) << c.name << ": killed at " << t.killed << " of " << t.calls << " system calls in "
              << took << " s\n";
    EXPECT_GT(t.calls, 10) << c.name;
    EXPECT_EQ(t.killed, t.calls) << c.name;
    for (auto& f : t.failures) ADD_FAILURE() << c.name << ": " << f;
  }
}

void expectRaces(const std::string& program, const std::function<void(const TempDir&)>& setup, int races,
                 const std::string& out, const FolderState& expected, const RunOptions& opt) {
  for (auto& lost : raceTwo(program, setup, races, out, expected, opt)) ADD_FAILURE() << lost;
  std::cout << label(program) << races << " races of two runs at once\n";
}

void expectSecondRunWaits(const std::string& program, const std::function<void(const TempDir&)>& setup,
                          const std::vector<WaitCase>& cases, const std::string& out, const FolderState& expected,
                          const RunOptions& opt) {
  for (auto& c : cases) {
    TempDir d;
    setup(d);
    Interleaving il = interleave(program, d.path, opt, c.syscall, c.number, c.n);
    EXPECT_TRUE(il.firstStopped) << c.when;
    EXPECT_TRUE(il.secondWaited) << c.when;
    EXPECT_EQ(il.first.out, out) << c.when;
    EXPECT_EQ(il.second.out, out) << c.when;
    FolderState got = folderState(d.path);
    EXPECT_EQ(got, expected) << c.when << ":\n" << describe(got);
  }
}

void expectLittleMemory(const std::string& program, const std::function<void(const TempDir&)>& setup,
                        const std::string& done, const FolderState& before, const FolderState& after) {
  const std::string noMemory = crlf(cp866("Недостаточно памяти\n"));
  int noMemoryRuns = 0;
  for (auto& l : memoryTable(program, setup)) {
    std::string at = std::to_string(l.limit) + " bytes";
    EXPECT_LT(l.run.status, 128) << at << ": " << l.run.err;
    if (l.run.out == done) {
      EXPECT_EQ(l.after, after) << at;
      continue;
    }
    // Either no memory, or too little for the system to start the program.
    if (l.run.out == noMemory) {
      noMemoryRuns++;
    } else {
      EXPECT_EQ(l.run.out, "") << at;
    }
    EXPECT_EQ(l.after, before) << at;
  }
  EXPECT_GT(noMemoryRuns, 0) << "no limit left the program without memory for its streams";
}
