// capfile.h — the capture file, kept on the disk while the capture goes on.
//   capStart    the stream the capture goes to
//   capKeep     the capture so far: what is new reaches the disk, once a second
//   capWaitMs   how long the loop may wait before capKeep is due
//   capFinish   the whole capture on the disk, the stream closed: 1 or 0
//
// The capture lives in the caller's buffer; the file follows it, at most
// about a second behind, so that a kill, a crash or a power cut keeps all
// that came up to a second before. Writes go to the stream's descriptor,
// retried after EINTR and short writes, and each batch is synced to the
// disk. A write that fails (a full disk, a size limit) leaves what reached
// the file and is tried again at the next save; only capFinish says whether
// all of it is there, and says why not on standard error. A file deleted
// while the capture goes on is said so there within a second, and at the
// end the whole capture goes to its name again, a new file; nothing else is
// printed.
#pragma once

#include <cstddef>
#include <cstdio>

// From now on the capture goes to `f` (opened "wb", empty), through its
// descriptor only: nothing is written to `f` as a stream. `name` is the
// file's, kept as given, for a file that loses it.
void capStart(FILE* f, const char* name);

// The capture is now buffer[0..count). When a second has passed since the
// last save, writes what is new and syncs it; else it only reads the clock,
// and with nothing new not even that.
void capKeep(const unsigned char* buffer, size_t count);

// Milliseconds until capKeep would save buffer[0..count): 0 when it is due;
// with everything saved already, until the file's name is looked at again
// (-1 once it has gone).
int capWaitMs(size_t count);

// Writes what is left of buffer[0..count), syncs it and closes `f`. A file
// deleted meanwhile is cut to nothing and closed first, its blocks given back
// to the disk, and then gets the whole capture anew at its name, in a file the
// run makes there (never one that took the name meanwhile); when something
// else stands there by then, at the first of NAME.1 .. NAME.9 that nothing
// has, else at a name no file has (NAME.XXXXXX); synced with its folder, and
// where it went is said with its length. 1 when all of the capture is on the
// disk under its name. 0, its reason said on standard error (ENOSPC, EFBIG,
// EIO; the first failure, the one a person needs to hear of), when
// something could not be written or synced, or the close failed; also when
// the capture went to another name than its own, or could not be written
// anew (then what the run made of it is deleted, and the reason says how
// many bytes are lost).
int capFinish(const unsigned char* buffer, size_t count, FILE* f);
