// rewriter.h — what relgen and tonepatch share, checked alike for both: a
// source rewritten in its folder behind a backup (common/rewrite.h). A test
// names its program as a Rewriter and gives its own table where its cases
// differ.
//   Rewriter                  a program, its source and backup, a text and what a run makes of it
//   okText, openError, writeError   what the program prints
//   putSource                 the source holding a text, with the bits 0644
//   expectKeepsTheBits        the new file has the old one's permission bits, whatever the umask
//   expectBitsFromTheCreation no mode change comes after the creation, so none can fail
//   expectMissingSourceKeepsAnOldBackup   no source: an old backup is left alone
//   expectNoFileIsRefused     a FIFO, a device, a folder, a dangling link: refused, untouched, no wait
//   expectSomethingInTheWay   what cannot be deleted at the backup's or temporary file's name stops the run
//   expectSizeLimitThenPlainRun   (ulimit -f N; program); program — as a user's shell runs them
//   expectWithoutHardLinks    no hard links (forced): the backup is a copy, or the run stops
//   expectSecondRunWaitsForTheFirst   a run stopped at each step of the rewrite, a second one waits
// A test that needs strace skips first, when straceMissing() says why.
#pragma once

#include <string>
#include <vector>

#include "run.h"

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

struct HardLinkCase {
  const char* name;
  long fileSizeLimit;  // -1: none
  std::string out;     // what the run prints
  std::string after;   // what the source then holds
};
// Every link made to fail (strace), the source holding `text`.
void expectWithoutHardLinks(const Rewriter& w, const std::string& text, const std::vector<HardLinkCase>& cases);

// A run stopped at each step of the rewrite while a second one starts, with
// a stale backup beside the source: the second waits, and the source ends
// with the new text alone (expectSecondRunWaits).
void expectSecondRunWaitsForTheFirst(const Rewriter& w);
