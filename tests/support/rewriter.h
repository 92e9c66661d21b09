// rewriter.h — what relgen and tonepatch share, checked alike for both: a
// source rewritten in its folder behind a backup (common/rewrite.h). A test
// names its program as a Rewriter and gives its own table where its cases
// differ.
//   Rewriter                  a program, its source and backup, a text and what a run makes of it
//   okText, openError, writeError   what the program prints
//   reasonLine                what it says on standard error, and why
//   putSource                 the source holding a text, with the bits 0644
//   expectKeepsTheBits        the new file has the old one's permission bits, whatever the umask
//   expectBitsFromTheCreation no mode change comes after the creation, so none can fail
//   expectMissingSourceKeepsAnOldBackup   no source: an old backup is left alone
//   expectNoFileIsRefused     a FIFO, a device, a folder, a dangling link: refused, untouched, no wait
//   expectSomethingInTheWay   what cannot be deleted at the backup's or temporary file's name stops the run
//   expectSizeLimitThenPlainRun   (ulimit -f N; program); program — as a user's shell runs them
//   expectLateDates           a source dated after 2038 and 2106: a failed run keeps it, times too
//   expectWithoutHardLinks    no hard links (forced): the backup is a copy, or the run stops
//   expectSecondRunWaitsForTheFirst   a run stopped at each step of the rewrite, a second one waits
//   expectNewTextThenItsName  the new text on the disk, then its name, before O.K.
//   expectFailedSyncKeepsTheOldText   a sync that fails (injected): the old text, status 1, no O.K.
//   expectEveryFailureKeepsTheOldText each call made to fail in turn: a reason, never Success, the old text
//   expectKeepsTheStanding    owner, group, ACL, extended attributes kept; what cannot be, said
//   expectStaleNameThatIsTheFile      a source that is a link to the backup or temporary file: refused
//   expectRefusedWhereNotReplaceable  a sticky folder, another user's file, a folder not the runner's
//   expectClosedStandardStreams       started without 0, 1, 2: no message lands in the file
//   shutWindowCases / expectNewFileShutToOthers   no one the old file keeps out gets into the new one
// A test that needs strace skips first, when straceMissing() says why.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run.h"
#include "safety.h"
#include "standing.h"

struct Rewriter {
  std::string program;  // its path
  std::string source;   // "relgen.asm"
  std::string backup;   // "relgen.bak"
  std::string oldText;  // a source that a run rewrites ...
  std::string newText;  // ... into this
};

extern const std::string okText;  // "\nO.K." as the console gets it
std::string openError(const Rewriter& w);
std::string writeError(const Rewriter& w);
// The line on standard error that says why: "relgen: relgen.asm: reason\n".
std::string reasonLine(const Rewriter& w, const std::string& reason);

void putSource(const Rewriter& w, const TempDir& d, const std::string& text);

struct BitsCase {
  unsigned mode;  // the old file's
  int umask;      // the run's
};
void expectKeepsTheBits(const Rewriter& w, const std::vector<BitsCase>& cases);

// A 0600 file under the umask 022, every mode change made to fail (strace).
void expectBitsFromTheCreation(const Rewriter& w);

void expectMissingSourceKeepsAnOldBackup(const Rewriter& w);

// The source a FIFO, a link to /dev/zero, a folder, a link to nothing, with
// a backup beside it: Err_OpenFile, nothing changed, within seconds.
void expectNoFileIsRefused(const Rewriter& w);

// A folder holding a file at the backup's name, then at the temporary
// file's: Err_OpenFile, nothing changed.
void expectSomethingInTheWay(const Rewriter& w);

// For each file-size limit (bytes), with a stale backup: the write error and
// the old text alone; then a plain run: the new text alone.
void expectSizeLimitThenPlainRun(const Rewriter& w, const std::vector<long>& limits);

// The source dated 2040 and 2200, beyond what a 32-bit time_t holds (signed
// and unsigned): a run that fails (a size limit) leaves it as it was, its
// date too; then a plain run rewrites it.
void expectLateDates(const Rewriter& w);

struct HardLinkCase {
  const char* name;
  long fileSizeLimit;  // -1: none
  std::string out;     // what the run prints
  std::string err;     // what it says on standard error
  std::string after;   // what the source then holds
};
// Every link made to fail (strace), the source holding `text`.
void expectWithoutHardLinks(const Rewriter& w, const std::string& text, const std::vector<HardLinkCase>& cases);

// A run stopped at each step of the rewrite while a second one starts, with
// a stale backup beside the source: the second waits, and the source ends
// with the new text alone (expectSecondRunWaits).
void expectSecondRunWaitsForTheFirst(const Rewriter& w);

// A first rewrite, and one over a stale backup: the new text written,
// fsync'd, renamed over the source, the folder fsync'd, and only then O.K.
void expectNewTextThenItsName(const Rewriter& w);

// The sync of the new text (fsync or fdatasync, the first of them), then
// the fsync of the folder after the rename, made to fail (strace, EIO),
// with a stale backup beside the source: the write error and the reason,
// status 1, and the folder holding the old text alone.
void expectFailedSyncKeepsTheOldText(const Rewriter& w);

// A rewrite over a stale backup, and the cases of `more`, each system call
// made to fail in turn (expectEveryFailureSaysWhy): status 0 and the new
// text, or status 1, a reason that says what failed and the old text.
void expectEveryFailureKeepsTheOldText(const Rewriter& w, const std::vector<FolderCase>& more = {});

// As root, in a folder everyone may write in: the source another user's, of
// a group, with an ACL and extended attributes; run as root, then as a
// member of the group (who cannot give the new file away: said on standard
// error); and a folder whose default ACL the source never had.
void expectKeepsTheStanding(const Rewriter& w);

// The source a symbolic link to the backup, to the temporary file, to a
// link to the backup: Err_OpenFile, nothing changed. A backup that is a
// second name of the source (a hard link a killed run left) is deleted.
void expectStaleNameThatIsTheFile(const Rewriter& w);

// Run as another user: a sticky folder with another user's source, a folder
// the runner cannot write in: Err_OpenFile, nothing changed (no backup left
// that the runner could not delete); the runner's own source in a sticky
// folder: rewritten.
void expectRefusedWhereNotReplaceable(const Rewriter& w);

// Started without each of the descriptors 0, 1, 2 and without all three, as
// a member of the source's group (so that a line comes on standard error
// while the new file is open): the source holds the new text alone.
void expectClosedStandardStreams(const Rewriter& w);

// A team's folder (set-group-ID, the file of another group) and a folder
// whose default ACL names runnerUid (the file private), each holding the old
// file that `putOld` puts at `target`: cases for expectTemporaryShutToOthers.
std::vector<WindowCase> shutWindowCases(const std::function<void(const TempDir&)>& putOld, const std::string& target);

// Those cases for the source: its temporary file is never open to the user
// whom the source keeps out.
void expectNewFileShutToOthers(const Rewriter& w);
