// rewrite.h — putting a new text in the place of a file, so that the file's
// name never stands for less than a whole text.
//   rewriteOpen    rewrite a file from its own old text, behind a backup (relgen, tonepatch)
//   replaceOpen    write a file anew, in the place of any old one (hexout)
//   rewriteFinish  the new text takes the file's place, once all of it is on the disk
//   rewriteDrop    give up: the file stays as it was
//
// How, so that nothing the user had is lost whatever ends a run (a failure, a
// kill at any instant, a power cut, a full disk, a file-size limit):
//   - A run takes the file's folder for itself (fsLockFolder), until the run
//     ends. A second run in the same folder (of any program that rewrites
//     files this way) waits until the first ends, and says once on standard
//     error that it waits, and which process it waits for where the system
//     tells.
//   - Holding it, the run makes sure it can finish what it starts: the new
//     file must be able to take the file's name, and every name the run
//     makes be deletable by it again (fsCanReplace); else it is refused
//     before anything is made.
//   - Then it deletes what a killed run may have left: the backup and the
//     temporary file (the file's name and ".tmp"; where that is longer than
//     a name may be, the name cut short by 13 characters, "~", eight hex
//     digits of the whole name's hash and ".tmp"); but a name that the
//     file's own symbolic link leads to is the file, not a leftover, and the
//     run is refused.
//   - While the run works, the backup is a second name of the old file (a
//     hard link; a copy where the file system has none), never the only copy.
//   - The new text goes into the temporary file, created in the same folder
//     for the runner alone (fsCreateAlone), then given the old file's owner,
//     group, ACL and extended attributes and only then its permission bits
//     (fsKeepStanding; what cannot be kept is said on standard error): at no
//     instant may anyone open it whom the old file kept out. Once written it is put on
//     the disk, closed, renamed over the file, and the folder is put on the
//     disk; only then comes the success text, and the backup is deleted.
// One flow on every system, over the file-system calls of fsys.h. Every
// failure printed on standard output is told on standard error too, with
// the system's reason (why.h).
// At every instant the file therefore holds either its old text or the whole
// new one, and a run killed anywhere leaves at most a stale backup and a
// stale temporary file, which the next run deletes without notice.
#pragma once

#include <cstdio>

#include "fsys.h"

struct Rewrite {
  const char* fileName;  // the file, e.g. "relgen.asm"; any name the system takes
  const char* bakName;   // its backup while a rewrite works, e.g. "relgen.bak"; nullptr for replaceOpen
  FILE* in;              // rewriteOpen: the old text, read as DOS text
  FILE* out;             // the new text, written as DOS text
  int outFd;             // the descriptor under `out`, put on the disk before it is closed
  FsFolder folder;       // the file's folder, taken while the run lasts
  char tmpName[fsNameMax + sizeof ".tmp"];  // the temporary file: fileName and ".tmp", or shorter where that is too long
  // Nothing on standard output, only the reasons on standard error: for a
  // program whose texts are not the suite's Russian ones (comsetup).
  bool quiet = false;
  // replaceOpen: the permission bits of a file made new, whatever the umask
  // (comsetup's tables, which no one but their owner may write); 0: those
  // of any new file.
  unsigned newMode = 0;
};

// For a file that must exist and be a regular file (or a symbolic link to
// one; what the link names is read, and the link is replaced): takes the
// folder, deletes a stale backup and temporary file, makes the backup and
// creates the temporary file with the file's permission bits. Returns 1
// with `in` and `out` open. Returns 0, every change but those deletions
// undone (and none made where there is no regular file), after printing
//   Err_OpenFile with fileName: there is no such file, or it is no regular
//     file (a folder, a FIFO, a device; nothing is opened that could block),
//     it is a symbolic link to the backup or the temporary file, the folder
//     cannot be taken, the new file could not take its place (fsCanReplace),
//     a backup cannot be made beside it (the folder is read-only, something
//     that cannot be deleted is in its way), or the new file cannot be
//     created;
//   Err_OpenFile with bakName: the file system has no hard links and the
//     backup copy cannot be written;
//   Err_NoMemory: no memory for a stream.
int rewriteOpen(Rewrite* r);

// For a file that may or may not exist (bakName nullptr): takes the folder,
// deletes a stale temporary file and creates it anew, with the old file's
// permission bits if there is one, else newMode or those of any new file
// (0666 less the umask), and the old file's standing. Returns 1 with `out` open. Returns 0,
// having changed nothing, after printing Err_OpenFile with fileName (the
// folder cannot be taken, the temporary file cannot be created, something
// other than a regular file or a symbolic link stands at fileName, it is a
// symbolic link to the temporary file, or the new file could not take its
// place) or Err_NoMemory.
int replaceOpen(Rewrite* r);

// Closes the new text. If every write, its flush and its close succeeded,
// renames it over the file, puts the folder on the disk, prints `done`
// (unless nullptr; on a terminal with a line break after it, so that the
// shell's prompt starts a row of its own), deletes the backup and ends the
// run: returns 1.
// Otherwise drops the run as rewriteDrop does and prints Err_WriteFile with
// fileName (Err_OpenFile if something other than a file has meanwhile taken
// the file's place): returns 0. The file then holds its old text, with one
// exception: when only putting the folder on the disk fails and the old text
// cannot get its name back (a run without a backup), it holds the new one.
int rewriteFinish(Rewrite* r, const char* done);

// Closes everything, deletes the temporary file and the backup and ends the
// run; the file is as it was. Prints nothing.
void rewriteDrop(Rewrite* r);
