#include "rewriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "killrun.h"
#include "safety.h"

const std::string okText = "\r\nO.K.";

std::string openError(const Rewriter& w) { return crlf(cp866("Ошибка открытия файла " + w.source + "\n")); }
std::string writeError(const Rewriter& w) { return crlf(cp866("Ошибка записи файла " + w.source + "\n")); }

void putSource(const Rewriter& w, const TempDir& d, const std::string& text) {
  writeFile(d.file(w.source), text);
  chmod(d.file(w.source).c_str(), 0644);
}

void expectKeepsTheBits(const Rewriter& w, const std::vector<BitsCase>& cases) {
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file(w.source), w.oldText);
    chmod(d.file(w.source).c_str(), c.mode);
    RunOptions o;
    o.umask = c.umask;
    EXPECT_EQ(runProgram(w.program, d.path, o).out, okText) << std::oct << c.mode;
    EXPECT_EQ(fileMode(d.file(w.source)), c.mode) << std::oct << c.mode << " umask " << c.umask;
    EXPECT_EQ(readFile(d.file(w.source)), w.newText) << std::oct << c.mode;
  }
}

void expectBitsFromTheCreation(const Rewriter& w) {
  TempDir d;
  writeFile(d.file(w.source), w.oldText);
  chmod(d.file(w.source).c_str(), 0600);
  RunOptions o;
  o.umask = 022;
  StraceRun s = straceArgs(w.program, o, {"-e", "inject=chmod,fchmod,fchmodat:error=EPERM"});
  EXPECT_EQ(runProgram(s.program, d.path, s.opt).out, okText);
  EXPECT_EQ(fileMode(d.file(w.source)), 0600u);
  EXPECT_EQ(readFile(d.file(w.source)), w.newText);
}

void expectMissingSourceKeepsAnOldBackup(const Rewriter& w) {
  TempDir d;
  writeFile(d.file(w.backup), w.oldText);
  RunResult r = runProgram(w.program, d.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, openError(w));
  EXPECT_FALSE(fileExists(d.file(w.source)));
  EXPECT_EQ(readFile(d.file(w.backup)), w.oldText);
  EXPECT_EQ(folderState(d.path).size(), 1u);
}

void expectNoFileIsRefused(const Rewriter& w) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
      {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
      {"dangling link", [](const std::string& p) { ASSERT_EQ(symlink("nowhere.asm", p.c_str()), 0); }},
  };
  for (auto& c : cases) {
    TempDir d;
    c.make(d.file(w.source));
    writeFile(d.file(w.backup), "a backup, which stays");
    FolderState before = folderState(d.path);
    RunOptions o;
    o.timeout = 10;
    RunResult r = runProgram(w.program, d.path, o);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, openError(w)) << c.name;
    EXPECT_EQ(folderState(d.path), before) << c.name;
  }
}

void expectSomethingInTheWay(const Rewriter& w) {
  for (const std::string& name : {w.backup, w.source + ".tmp"}) {
    TempDir d;
    putSource(w, d, w.oldText);
    ASSERT_EQ(mkdir(d.file(name).c_str(), 0755), 0);
    writeFile(d.file(name) + "/keep", "k");
    FolderState before = folderState(d.path);
    RunResult r = runProgram(w.program, d.path);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, openError(w)) << name;
    EXPECT_EQ(folderState(d.path), before) << name;
  }
}

void expectSizeLimitThenPlainRun(const Rewriter& w, const std::vector<long>& limits) {
  for (long limit : limits) {
    TempDir d;
    putSource(w, d, w.oldText);
    writeFile(d.file(w.backup), "stale backup");
    RunOptions o;
    o.fileSizeLimit = limit;
    RunResult r = runProgram(w.program, d.path, o);
    EXPECT_EQ(r.status, 0) << limit;
    EXPECT_EQ(r.out, writeError(w)) << limit;
    EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, w.oldText}})) << limit;
    EXPECT_EQ(runProgram(w.program, d.path).out, okText) << limit;
    EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, w.newText}})) << limit;
  }
}

void expectWithoutHardLinks(const Rewriter& w, const std::string& text, const std::vector<HardLinkCase>& cases) {
  for (auto& c : cases) {
    TempDir d;
    putSource(w, d, text);
    RunOptions o;
    o.fileSizeLimit = c.fileSizeLimit;
    StraceRun s = straceArgs(w.program, o, {"-e", "inject=link,linkat:error=EPERM"});
    EXPECT_EQ(runProgram(s.program, d.path, s.opt).out, c.out) << c.name;
    EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, c.after}})) << c.name;
  }
}

void expectSecondRunWaitsForTheFirst(const Rewriter& w) {
  expectSecondRunWaits(
      w.program,
      [&](const TempDir& d) {
        putSource(w, d, w.oldText);
        writeFile(d.file(w.backup), "stale backup");
      },
      {
          {"unlink", SYS_unlink, 1, "deleting a stale backup"},
          {"link", SYS_link, 1, "making the backup"},
          {"write", SYS_write, 1, "writing the new text"},
          {"fsync", SYS_fsync, 1, "putting the new text on the disk"},
          {"rename", SYS_rename, 1, "renaming it over the source"},
          {"fsync", SYS_fsync, 2, "putting the folder on the disk"},
          {"unlink", SYS_unlink, 3, "deleting the backup"},
      },
      okText, {{w.source, 'f', 0644, w.newText}});
}
