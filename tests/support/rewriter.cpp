/*
 * Runs a program that rewrites one source file, as a real process in fresh temporary folders, and
 * checks what it prints and leaves behind. A Rewriter supplies the program, the names of its
 * source and backup, and the old and new text. Most checks plant files, run the program plainly,
 * under strace or under a limit, then compare status, output and folder; others only build cases
 * and hand them to shared table checks. Because folderState lists entries with type, bits and
 * bytes, comparing it also shows a backup or temporary file left over. Checks that give files to
 * other users need root.
 */
#include "rewriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "killrun.h"
#include "safety.h"
#include "standing.h"

// The whole standard output of a successful run. It is compared exactly, and
// expectWithoutHardLinks also uses it to tell which cases should end with status 0.
const std::string okText = "\r\nO.K.";

// Open errors mean the run gave up before touching anything, write errors that it failed later and
// had to restore the old state. Both go to standard output, while the reason goes to standard
// error through reasonLine.
std::string openError(const Rewriter& w) { return crlf(cp866("Ошибка открытия файла " + w.source + "\n")); }
std::string writeError(const Rewriter& w) { return crlf(cp866("Ошибка записи файла " + w.source + "\n")); }

std::string reasonLine(const Rewriter& w, const std::string& reason) {
  // The program is named without its folder: "/a/b/prog" gives "prog". A path with no slash is
  // kept whole, since npos + 1 wraps to 0.
  return w.program.substr(w.program.rfind('/') + 1) + ": " + w.source + ": " + reason + "\n";
}

void putSource(const Rewriter& w, const TempDir& d, const std::string& text) {
  writeFile(d.file(w.source), text);
  // The bits are set explicitly because folder comparisons expect exactly 0644, which the umask of
  // the test process could otherwise change.
  chmod(d.file(w.source).c_str(), 0644);
}

void expectKeepsTheBits(const Rewriter& w, const std::vector<BitsCase>& cases) {
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file(w.source), w.oldText);
    // The bits go on after the text is written, so a mode without write permission cannot hinder
    // the setup.
    chmod(d.file(w.source).c_str(), c.mode);
    RunOptions o;
    o.umask = c.umask;
    EXPECT_EQ(runProgram(w.program, d.path, o).out, okText) << std::oct << c.mode;
    EXPECT_EQ(fileMode(d.file(w.source)), c.mode) << std::oct << c.mode << " umask " << c.umask;
    EXPECT_EQ(readFile(d.file(w.source)), w.newText) << std::oct << c.mode;
  }
}

// With every chmod call failing, the new file can only have the right bits if it was created with
// them. A file created as 0666 under umask 022 would come out 0644 and fail the comparison with
// 0600.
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
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, openError(w));
  EXPECT_EQ(r.err, reasonLine(w, "No such file or directory"));
  EXPECT_FALSE(fileExists(d.file(w.source)));
  EXPECT_EQ(readFile(d.file(w.backup)), w.oldText);
  // One entry means the old backup alone: the failed run left no temporary file and no empty
  // source.
  EXPECT_EQ(folderState(d.path).size(), 1u);
}

// The source name is taken by something that cannot be read as a regular file. The run must refuse
// it by its type, or as missing for the dangling link, and leave the planted entry and the backup
// alone.
void expectNoFileIsRefused(const Rewriter& w) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "is a FIFO, not a regular file"},
      {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "is a character device, not a regular file"},
      {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, "is a folder, not a file"},
      {"dangling link", [](const std::string& p) { ASSERT_EQ(symlink("nowhere.asm", p.c_str()), 0); },
       "No such file or directory"},
  };
  for (auto& c : cases) {
    TempDir d;
    c.make(d.file(w.source));
    writeFile(d.file(w.backup), "a backup, which stays");
    FolderState before = folderState(d.path);
    RunOptions o;
    // Opening a FIFO that has no writer blocks, and reading /dev/zero never reaches an end, so a
    // program that tried either would hang without this limit.
    o.timeout = 10;
    RunResult r = runProgram(w.program, d.path, o);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, openError(w)) << c.name;
    EXPECT_EQ(r.err, reasonLine(w, c.reason)) << c.name;
    EXPECT_EQ(folderState(d.path), before) << c.name;
  }
}

void expectSomethingInTheWay(const Rewriter& w) {
  struct Case {
    std::string name;    // where the folder stands
    const char* reason;  // what the run then says
  } cases[] = {
      {w.backup, "File exists (no backup can be made beside it)"},
      {w.source + ".tmp", "File exists (no new file can be made beside it)"},
  };
  for (auto& [name, reason] : cases) {
    TempDir d;
    putSource(w, d, w.oldText);
    ASSERT_EQ(mkdir(d.file(name).c_str(), 0755), 0);
    // A file inside keeps the folder from being removed even by rmdir, so the name stays taken
    // whatever the run tries.
    writeFile(d.file(name) + "/keep", "k");
    FolderState before = folderState(d.path);
    RunResult r = runProgram(w.program, d.path);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, openError(w)) << name;
    EXPECT_EQ(r.err, reasonLine(w, reason)) << name;
    EXPECT_EQ(folderState(d.path), before) << name;
  }
}

// Each limit must be smaller than the new text, or the first run would succeed and the expected
// status 1 would not come. The plain run follows in the same folder, to show that the failure left
// nothing that hinders a later rewrite.
void expectSizeLimitThenPlainRun(const Rewriter& w, const std::vector<long>& limits) {
  for (long limit : limits) {
    TempDir d;
    putSource(w, d, w.oldText);
    writeFile(d.file(w.backup), "stale backup");
    RunOptions o;
    o.fileSizeLimit = limit;
    RunResult r = runProgram(w.program, d.path, o);
    EXPECT_EQ(r.status, 1) << limit;
    EXPECT_EQ(r.out, writeError(w)) << limit;
    EXPECT_EQ(r.err, reasonLine(w, "File too large (the file is as it was)")) << limit;
    // The stale backup is absent from the expected state: even the failed run must have cleared
    // it, along with its own backup and temporary file.
    EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, w.oldText}})) << limit;
    EXPECT_EQ(runProgram(w.program, d.path).out, okText) << limit;
    EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, w.newText}})) << limit;
  }
}

void expectLateDates(const Rewriter& w) {
  // Both values are above 2147483647, the largest signed 32-bit number, and the second is also
  // above 4294967295, the largest unsigned one. A date cut to 32 bits anywhere on the way would
  // show.
  for (long long date : {2208988800LL, 7258118400LL}) {
    TempDir d;
    putSource(w, d, w.oldText);
    setDate(d.file(w.source), date);
    RunOptions o;
    // A one-byte limit stops the write of the new text, so this run takes the failure path, after
    // which the source must still have its date.
    o.fileSizeLimit = 1;
    RunResult r = runProgram(w.program, d.path, o);
    EXPECT_EQ(r.status, 1) << date;
    EXPECT_EQ(r.out, writeError(w)) << date;
    EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, w.oldText}})) << date;
    EXPECT_EQ(dateOf(d.file(w.source)), date);
    r = runProgram(w.program, d.path);
    EXPECT_EQ(r.status, 0) << date << ": " << r.err;
    EXPECT_EQ(r.out, okText) << date;
    EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, w.newText}})) << date;
  }
}

void expectWithoutHardLinks(const Rewriter& w, const std::string& text, const std::vector<HardLinkCase>& cases) {
  for (auto& c : cases) {
    TempDir d;
    putSource(w, d, text);
    RunOptions o;
    o.fileSizeLimit = c.fileSizeLimit;
    // Both calls that make a hard link fail with EPERM, as on a file system without them, so the
    // run has to do without a linked backup.
    StraceRun s = straceArgs(w.program, o, {"-e", "inject=link,linkat:error=EPERM"});
    RunResult r = runProgram(s.program, d.path, s.opt);
    // The status is not part of a case but follows from its output: okText means 0, any other text
    // 1.
    EXPECT_EQ(r.status, c.out == okText ? 0 : 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, c.after}})) << c.name;
  }
}

void expectSecondRunWaitsForTheFirst(const Rewriter& w) {
  expectSecondRunWaits(
      w.program,
      [&](const TempDir& d) {
        putSource(w, d, w.oldText);
        // The stale backup makes the counts in the table below hold: its deletion is the first
        // unlink and that of the run's own backup the second. Without it there would be one unlink
        // fewer, and the stop at number 2 would not be reached.
        writeFile(d.file(w.backup), "stale backup");
      },
      {
          {unlinkCall.name, unlinkCall.number, 1, "deleting a stale backup"},
          {linkCall.name, linkCall.number, 1, "making the backup"},
          {"write", SYS_write, 1, "writing the new text"},
          {"fsync", SYS_fsync, 1, "putting the new text on the disk"},
          {renameCall.name, renameCall.number, 1, "renaming it over the source"},
          {"fsync", SYS_fsync, 2, "putting the folder on the disk"},
          {unlinkCall.name, unlinkCall.number, 2, "deleting the backup"},
      },
      okText, {{w.source, 'f', 0644, w.newText}});
}

void expectNewTextThenItsName(const Rewriter& w) {
  // The stale backup gives the second case an extra deletion before the rewrite; the order of
  // write, sync and rename must hold with and without it.
  expectDurableOrder(w.program,
                     {
                         {"a first rewrite", [&](const TempDir& d) { putSource(w, d, w.oldText); }},
                         {"over a stale backup",
                          [&](const TempDir& d) {
                            putSource(w, d, w.oldText);
                            writeFile(d.file(w.backup), "stale backup");
                          }},
                     },
                     w.source);
}

// A sync can fail before or after the rename, and the two need different recoveries. Before it,
// the source name still holds the old text and only the new file has to go. After it, the new text
// already has the name, so the old one must be put back, and the reason line says so.
void expectFailedSyncKeepsTheOldText(const Rewriter& w) {
  struct Case {
    const char* name;
    const char* inject;
    const char* reason;
  } cases[] = {
      {"the new text's sync", "inject=fsync,fdatasync:error=EIO:when=1", "Input/output error (the file is as it was)"},
      {"the folder's sync after the rename", "inject=fsync:error=EIO:when=2",
       "Input/output error (the old text is back)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    putSource(w, d, w.oldText);
    // Both failures must also end with this backup gone, as the expected folder holds the source
    // alone.
    writeFile(d.file(w.backup), "stale backup");
    StraceRun s = straceArgs(w.program, {}, {"-e", c.inject});
    RunResult r = runProgram(s.program, d.path, s.opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, writeError(w));
    EXPECT_EQ(r.err, reasonLine(w, c.reason));
    EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, w.oldText}}));
  }
}

void expectEveryFailureKeepsTheOldText(const Rewriter& w, const std::vector<FolderCase>& more) {
  std::vector<FolderCase> cases = {{"a rewrite over what a killed run leaves", [&](const TempDir& d) {
                                      putSource(w, d, w.oldText);
                                      writeFile(d.file(w.backup), "stale backup");
                                    }}};
  // The caller's cases come after the common one and are judged the same way, so their setups must
  // also plant the source under w.source with a text whose rewrite is w.newText.
  cases.insert(cases.end(), more.begin(), more.end());
  expectEveryFailureSaysWhy(w.program, cases, w.source, w.newText);
}

namespace {

// An ACL that gives one more user what the group has, the group itself
// less (its mask rw-, its own entry r--): a file of mode 0660.
const std::string fileAcl = aclBytes({{0x01, 6, 0}, {0x02, 6, 4321}, {0x04, 4, 0}, {0x10, 6, 0}, {0x20, 0, 0}});

// A folder everyone may work in, sticky or not, for runs as other users.
void openToAll(const TempDir& d, bool sticky) { chmod(d.path.c_str(), sticky ? 01777 : 0777); }

// The source of the team: another user's, of the group, with an ACL and an
// attribute of the user's.
void putTeamSource(const Rewriter& w, const TempDir& d) {
  putSource(w, d, w.oldText);
  ASSERT_EQ(chown(d.file(w.source).c_str(), ownerUid, teamGid), 0);
  ASSERT_TRUE(setAttribute(d.file(w.source), "user.origin", "the team's")) << "no user attributes here";
  // Setting the ACL also sets the mode: owner 6, mask 6 and others 0 turn the 0644 of putSource
  // into 0660. The group bits then show the mask, not the group's own entry of 4.
  ASSERT_TRUE(setAttribute(d.file(w.source), "system.posix_acl_access", fileAcl)) << "no ACLs here";
}

RunOptions asRunner() {
  RunOptions o;
  o.uid = runnerUid;
  // Membership of teamGid is what lets a run without root keep the team's group, since an owner
  // may give a file only to a group it belongs to.
  o.groups = {runnerUid, teamGid};
  return o;
}

}  // namespace

void expectKeepsTheStanding(const Rewriter& w) {
  {
    TempDir d;
    openToAll(d, false);
    putTeamSource(w, d);
    // A change of owner takes the set-group-ID bit off; it must come back.
    chmod(d.file(w.source).c_str(), 02660);
    Standing before = standingOf(d.file(w.source));
    // Checks the setup itself: if the set-group-ID bit had not taken, the comparison after the run
    // would prove nothing about it.
    EXPECT_EQ(before.mode, 02660u);
    RunResult r = runProgram(w.program, d.path);
    EXPECT_EQ(r.out, okText);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(standingOf(d.file(w.source)), before) << "run as root";
    EXPECT_EQ(readFile(d.file(w.source)), w.newText);
  }
  {
    // Only root gives a file away; the group and the rest stay.
    TempDir d;
    openToAll(d, false);
    putTeamSource(w, d);
    Standing expected = standingOf(d.file(w.source));
    // Only the owner may differ from the state before; group, bits, ACL and attribute are still
    // compared.
    expected.uid = runnerUid;
    RunResult r = runProgram(w.program, d.path, asRunner());
    EXPECT_EQ(r.out, okText);
    std::string name = w.program.substr(w.program.rfind('/') + 1);
    EXPECT_EQ(r.err, name + ": " + w.source + ": owner not kept (only root can give a file to another user)\n");
    EXPECT_EQ(standingOf(d.file(w.source)), expected) << "run by a member of the group";
    EXPECT_EQ(folderState(d.path).size(), 1u) << describe(folderState(d.path));
  }
  {
    // A new file gets the folder's default ACL; the rewritten file had none.
    TempDir d;
    // The source is made before the folder gets its default ACL, so it inherits nothing. The file
    // the run creates later does inherit, and must be rid of those entries to match.
    putSource(w, d, w.oldText);
    Standing before = standingOf(d.file(w.source));
    ASSERT_TRUE(setAttribute(d.path, "system.posix_acl_default",
                             aclBytes({{0x01, 7, 0}, {0x02, 7, 4321}, {0x04, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}})));
    EXPECT_EQ(runProgram(w.program, d.path).out, okText);
    EXPECT_EQ(standingOf(d.file(w.source)), before) << "in a folder with a default ACL";
  }
}

// The source is a symbolic link that ends at a name the run clears as left over, so clearing it
// would destroy the only copy of the text. In the third case the chain goes through via.asm, and
// the message must still name the backup at its end.
void expectStaleNameThatIsTheFile(const Rewriter& w) {
  const std::string tmp = w.source + ".tmp";
  struct Case {
    const char* name;
    std::string target, link;  // the only copy of the old text, and the link beside the source
  } cases[] = {
      {"link to the backup", w.backup, ""},
      {"link to the temporary file", tmp, ""},
      {"link to a link to the backup", w.backup, "via.asm"},
  };
  for (auto& c : cases) {
    TempDir d;
    writeFile(d.file(c.target), w.oldText);
    if (c.link.empty()) {
      ASSERT_EQ(symlink(c.target.c_str(), d.file(w.source).c_str()), 0);
    } else {
      ASSERT_EQ(symlink(c.target.c_str(), d.file(c.link).c_str()), 0);
      ASSERT_EQ(symlink(c.link.c_str(), d.file(w.source).c_str()), 0);
    }
    FolderState before = folderState(d.path);
    RunResult r = runProgram(w.program, d.path);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, openError(w)) << c.name;
    EXPECT_EQ(r.err, reasonLine(w, "a symbolic link to " + c.target + ", a name this run would delete as left over"))
        << c.name;
    EXPECT_EQ(folderState(d.path), before) << c.name;
  }
  // A second name of the source itself is no copy of it.
  TempDir d;
  putSource(w, d, w.oldText);
  // Here the backup is a hard link: deleting that name leaves the text reachable through the
  // source, so the run goes ahead and the extra name disappears.
  ASSERT_EQ(link(d.file(w.source).c_str(), d.file(w.backup).c_str()), 0);
  EXPECT_EQ(runProgram(w.program, d.path).out, okText);
  EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0644, w.newText}}));
}

// Replacing a file by rename needs rights on its folder, not on the file. In a sticky folder, an
// ordinary user must also own the file or the folder.
void expectRefusedWhereNotReplaceable(const Rewriter& w) {
  struct Case {
    const char* name;
    unsigned folderMode;
    uid_t owner;
    const char* refusal;  // the system's reason; null: rewritten
  } cases[] = {
      {"sticky folder, another user's source", 01777, ownerUid, "Operation not permitted"},
      {"folder the runner cannot write in", 0755, ownerUid, "Permission denied"},
      {"sticky folder, the runner's source", 01777, runnerUid, nullptr},
  };
  for (auto& c : cases) {
    TempDir d;
    putSource(w, d, w.oldText);
    // Everyone may write to the source itself, so a refusal can only come from the folder.
    chmod(d.file(w.source).c_str(), 0666);
    ASSERT_EQ(chown(d.file(w.source).c_str(), c.owner, teamGid), 0);
    chmod(d.path.c_str(), c.folderMode);
    FolderState before = folderState(d.path);
    RunResult r = runProgram(w.program, d.path, asRunner());
    EXPECT_EQ(r.status, c.refusal ? 1 : 0) << c.name;
    if (c.refusal) {
      EXPECT_EQ(r.out, openError(w)) << c.name;
      EXPECT_EQ(r.err, reasonLine(w, std::string(c.refusal) +
                                         " (its folder does not let this run put a new file in its place)"))
          << c.name;
      EXPECT_EQ(folderState(d.path), before) << c.name;
    } else {
      EXPECT_EQ(r.out, okText) << c.name;
      EXPECT_EQ(folderState(d.path), (FolderState{{w.source, 'f', 0666, w.newText}})) << c.name;
    }
  }
}

// With a standard stream closed, the next file opened takes the lowest free number, so a message
// meant for the stream could land in the source or the new file.
void expectClosedStandardStreams(const Rewriter& w) {
  struct Case {
    const char* name;
    std::vector<int> closed;
  } cases[] = {
      {"no standard input", {0}},
      {"no standard output", {1}},
      {"no standard error", {2}},
      {"none of the three", {0, 1, 2}},
  };
  for (auto& c : cases) {
    TempDir d;
    openToAll(d, false);
    putTeamSource(w, d);
    // Running as a user who cannot keep the owner makes the program have a line to say on standard
    // error, which would show up in the file's text if descriptor 2 had become that file.
    RunOptions o = asRunner();
    o.closed = c.closed;
    RunResult r = runProgram(w.program, d.path, o);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(readFile(d.file(w.source)), w.newText) << c.name;
    EXPECT_EQ(folderState(d.path).size(), 1u) << c.name << "\n" << describe(folderState(d.path));
  }
}

// The setups run after this function has returned, so they capture copies of `putOld` and
// `target`. Each describes a folder in which a newly created file is at first open to someone the
// old file was shut to.
std::vector<WindowCase> shutWindowCases(const std::function<void(const TempDir&)>& putOld, const std::string& target) {
  return {
      {"a set-group-ID team folder, the file of another group",
       [=](const TempDir& d) {
         putOld(d);
         // A file created in a set-group-ID folder gets the folder's group, teamGid, while the
         // source belongs to teamGid + 1. Creating it with the source's 0660 would open it to the
         // team until its group was changed.
         ASSERT_EQ(chown(d.path.c_str(), 0, teamGid), 0);
         ASSERT_EQ(chmod(d.path.c_str(), 02770), 0);
         ASSERT_EQ(chown(d.file(target).c_str(), ownerUid, teamGid + 1), 0);
         ASSERT_EQ(chmod(d.file(target).c_str(), 0660), 0);
       }},
      {"a folder whose default ACL names the user, a private file",
       [=](const TempDir& d) {
         // The text is planted before the default ACL, so only later files inherit the entry for
         // runnerUid. A new file created as 0640 would have a mask of 4, which lets that user read
         // it although the source's own bits do not.
         putOld(d);
         ASSERT_TRUE(setAttribute(d.path, "system.posix_acl_default",
                                  aclBytes({{0x01, 7, 0}, {0x02, 6, runnerUid}, {0x04, 5, 0}, {0x10, 7, 0}, {0x20, 5, 0}})))
             << "no ACLs here";
         ASSERT_EQ(chown(d.file(target).c_str(), ownerUid, ownerUid), 0);
         ASSERT_EQ(chmod(d.file(target).c_str(), 0640), 0);
       }},
  };
}

void expectNewFileShutToOthers(const Rewriter& w) {
  // The setup may hold `w` by reference, as the cases are built and used within this call.
  expectTemporaryShutToOthers(w.program, {}, w.source,
                              shutWindowCases([&](const TempDir& d) { putSource(w, d, w.oldText); }, w.source));
}
