// rewrite.h — rewriting a source file in place, behind a backup.
//   rewriteOpen     back the file up and open the backup and the new file
//   rewriteRestore  give up: drop the new file, the old one gets its name back
//   rewriteFinish   keep the new file if all of it reached the disk
//
// The old text is never lost: until rewriteFinish has seen every write and
// the close of the new file succeed, the old text stays, under its own name
// or (only if putting it back fails, which is then reported) as the backup.
#pragma once

#include <cstdio>

struct Rewrite {
  const char* srcName;  // the file being rewritten, e.g. "relgen.asm"
  const char* bakName;  // its backup, e.g. "relgen.bak"
  FILE* in;             // the backup, read as DOS text
  FILE* out;            // the new file, written as DOS text
};

// Deletes an old backup without notice, renames the file to the backup,
// opens the backup ("rt") and creates the new file ("wt") with the old
// file's permission bits. Returns 1 with both streams open. Returns 0 after
// printing Err_OpenFile with the name that failed; the old file is then
// back under its own name (or was never moved) and no stream is open.
int rewriteOpen(Rewrite* r);

// Closes and deletes the partly written file, renames the backup back and
// closes it. Prints nothing unless that rename fails (Err_OpenFile with the
// backup's name, which then holds the old text).
void rewriteRestore(Rewrite* r);

// Closes the new file. If any write, the flush or the close failed, prints
// Err_WriteFile with the file's name, restores as rewriteRestore does and
// returns 0. Otherwise prints "\nO.K.", closes and deletes the backup and
// returns 1.
int rewriteFinish(Rewrite* r);
