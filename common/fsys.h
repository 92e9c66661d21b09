// fsys.h — the file-system calls of the suite, one small implementation per
// system (fsys_linux.cpp, fsys_win32.cpp); what is built on them, the rewrite
// behind a backup (rewrite.h), the streams (streams.h) and sercap's capture
// file, is the same code on both.
//   fsStandardStreams  descriptors 0, 1 and 2 open before the program opens anything
//   fsArgs          the command line, its names in the programs' own characters
//   fsLockFolder    take the folder of a file for this run: at once, or once another run gives it back
//   fsUnlockFolder  give it back
//   fsFolderHolder  which process has taken a folder
//   fsFolderLockWhy  what about a folder's lock file keeps this run from taking the folder
//   fsLockHolder / fsProcessHolder  which process holds a lock on a file; a process named
//   fsKind          what stands at a name: nothing, a file, something else
//   fsNotAFile      what stands at a name that is no file, in a reason line's words
//   fsLeadsTo       whether a name is the file that another name's symbolic link leads to
//   fsCanReplace    whether a new file renamed in the folder can take a file's name
//   fsKeepStanding  a file's owner, group, ACL and extended attributes onto its new file
//   fsNewFileMode   the permission bits a file made new gets
//   fsOpenRegular   open a regular file for reading; anything else refused unopened
//   fsOpenWrite     create a file, or empty an existing one, for writing
//   fsOpenAlone     open a file for writing, for this run alone, keeping what it holds
//   fsEmpty         cut an open file's content
//   fsCreate        create a file that must not exist, with the permission bits given
//   fsCreateAlone   create a file that must not exist, that no one but the runner may open yet
//   fsLink          a second name of a file (a hard link)
//   fsReadAt        read at an offset, the file's own offset left where it is
//   fsWrite         write a block whole, through interruptions and short writes
//   fsLength        the length of an open file
//   fsSync          put an open file on the disk
//   fsSyncData      the same, its bytes only
//   fsClose         close a descriptor
//   fsReplace       rename a file over another
//   fsSyncFolder    put the renames of a taken folder on the disk
//   fsLinks / fsSyncFolderOf   how many names an open file has; a folder's names on the disk
//   fsRemove        delete a name
//   fsNowNs / fsNowMs  the one monotonic clock, in nanoseconds / milliseconds
//   fsNoWaitFd      a descriptor of a terminal or a pipe whose writes never wait
//   fsWriteNow      write what a descriptor of fsNoWaitFd takes now
//   fsWritePending  whether what it took is still on its way
//
// A descriptor is an int: the system's own on Linux; on Windows the C
// runtime's, over a handle of the system's. Either way dosFdOpen (streams.h)
// makes a stream of it, and closing the stream closes it.
//
// Names are as the programs hold them. On Linux they are the system's bytes.
// On Windows they are code page 866, as on DOS (fsArgs makes the command
// line so), and each call turns them into the system's wide characters; a
// name that is no file's on Windows is refused by every call as one that
// cannot be opened, and nothing opens it: one holding '?' or '*' (fsArgs puts
// '?' for a character that code page 866 lacks), one in the system's device
// space (\\.\, \\?\), and the name of a device, CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9, CONIN$, CONOUT$, in any case, with any extension, in
// any folder (COM1.bin, c:\data\nul.asc).
//
// Every call returns 1 / 0, a descriptor or -1, as it says; none prints. A
// call that fails leaves the system's reason in errno (on Windows the
// nearest errno to the system's error), for why.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest name a call here takes, its zero included: Linux's
// PATH_MAX (Windows takes fewer, 1023 characters, in these calls). A longer
// name is refused by the system itself (ENAMETOOLONG).
const size_t fsNameMax = 4096;

// Opens each of the descriptors 0, 1 and 2 that is not open on the null
// device (/dev/null, NUL), so that no file the program opens later becomes
// its standard input, output or error: a capture file that the screen
// output would land in. Called first in main. Returns 0 only when one is
// missing and cannot be opened (a run that must then not go on).
int fsStandardStreams();

// On Windows, replaces argc and argv by the command line that the system
// holds in wide characters, each argument turned into code page 866, where
// '?' stands for each character it lacks. On Linux leaves them as they are.
// Returns 0 only when there is no memory for them (they are then as before).
int fsArgs(int* argc, char*** argv);

// A folder taken for a run; fsNoFolder for none.
using FsFolder = intptr_t;
const FsFolder fsNoFolder = -1;

// Takes the folder that holds `fileName` for this run, as every program of
// the suite takes it: on Linux a flock on the file ".exchtools.lock" that
// the run makes in the folder (so only a user who may write the folder can
// take it, and hold up a run there) and deletes as it gives the folder back;
// on Windows a named mutex of the folder's full name. A run that ends,
// however it ends, gives it back; a lock file a killed run left is taken
// over by the next run as it stands, and deleted at its end. With `wait` 0
// only if no other run has it; else waiting while another run has it.
// Returns 1 with *folder taken; 0 when another run has it and `wait` is 0;
// -1 when it cannot be taken (no lock file can be made there, or it cannot
// be looked at or locked: errno that call's; something else stands at its
// name: errno EEXIST), *folder fsNoFolder then.
int fsLockFolder(const char* fileName, int wait, FsFolder* folder);
void fsUnlockFolder(FsFolder folder);

// The process that has taken the folder of `fileName`, as "held by NAME,
// pid N" into text (the system's list of locks, /proc/locks). 1 when one is
// found; 0 leaves text alone (and always on Windows).
int fsFolderHolder(const char* fileName, char* text, size_t size);

// When fsLockFolder could not take the folder of `fileName` because of the
// lock file that stands in it (one that another user made and this run may
// not open, a symbolic link, something else than a file), that as a hint
// for a reason line into text, naming its owner and its mode: "its lock
// file .exchtools.lock is uid 4001's, mode 0000, which this run may not
// open"; or a lock file that is there but could not be looked at or locked:
// "its lock file .exchtools.lock cannot be looked at (fstat)". 1 then; 0,
// text left alone, when no such file is there, so that the folder's own
// rules refused a new one (and always on Windows).
int fsFolderLockWhy(const char* fileName, char* text, size_t size);

// The same for a flock on the file at `path` (a capture file, a device);
// the holder's name alone ("" where it cannot be told) into `program`
// when it is not null, for a caller that asks who it is.
int fsLockHolder(const char* path, char* text, size_t size, char* program = nullptr, size_t room = 0);

// "held by NAME, pid N" for process `pid` (its name from /proc/PID/comm;
// "held by pid N" where it cannot be told), in the reason lines' language
// (intl.h), as every text here meant for a reason line is.
void fsProcessHolder(long pid, char* text, size_t size);

// What stands at `name`: 0 nothing; 1 a regular file, or a symbolic link
// (whatever it leads to, if anything), *mode then the permission bits of the
// regular file it is or leads to, else as it was; -1 anything else (a
// folder, a FIFO, a device), which is not opened; -2 (Linux) when what is
// there cannot be told (lstat failed otherwise than for no such name), errno
// then saying why. On Windows the one bit a
// file has is read-only: its permission bits are 0444 when it is set, else
// 0666.
int fsKind(const char* name, unsigned* mode);

// What stands at `name` (a symbolic link followed) when it is there but is
// no regular file, as a reason line says it: "is a folder, not a file",
// "is a FIFO, not a regular file", "is a character device, not a regular
// file", and the like for a block device and a socket; on Windows also "is
// the name of a device on Windows (CON, NUL, COM1 ...), not a file". Null
// when it is a regular file or nothing is there: errno says why then. For
// the refusals of fsOpenRegular and fsKind, which leave no errno that says
// it.
const char* fsNotAFile(const char* name);

// 1 when `link` is a symbolic link (or a chain of them) that leads to the
// very file (device and inode; volume and file index) that stands at `name`,
// so that deleting `name` would delete what `link` shows; else 0. A second
// name (a hard link) of `link` itself is not what it leads to: deleting it
// loses nothing.
int fsLeadsTo(const char* link, const char* name);

// Whether a file made in the taken folder of `fileName` (fsLockFolder) by
// this run could be renamed over it, and the names this run makes there
// deleted by it again: 1 when the folder is one the runner may write in
// and, in a folder with the sticky bit (like /tmp), `fileName` (if it
// exists) or the folder is the runner's, or the runner is root. 0
// otherwise, errno EACCES or EPERM (EBADF: no folder taken).
// (Windows: always 1; the rename itself decides.)
int fsCanReplace(FsFolder folder, const char* fileName);

// What fsKeepStanding could not keep, one bit each; fsStandingUnknown alone
// when the old file or the new one could not be looked at (errno then says
// why), so that nothing of the standing is known to be kept.
const unsigned fsLostOwner = 1, fsLostGroup = 2, fsLostAcl = 4, fsLostAttributes = 8, fsLostBits = 16,
               fsStandingUnknown = 32;

// Gives the file open for writing at `to`, made new by fsCreateAlone to take
// the place of the file that `from` leads to, that file's standing: its
// owner and group where the runner may set them (root always; otherwise the
// group, where the runner is in it), then its POSIX ACL and every extended
// attribute (user.*, security.*, trusted.*, the ACL's system.* names; the
// ACL the new file got from its folder fsCreateAlone has taken off), then
// the permission bits `mode` where they are not so yet (a file of
// fsCreateAlone, a change of owner or ACL). Returns 0 when everything was
// kept or there is no file at `from`, else the fsLost* bits of what was
// not, the new file usable; fsStandingUnknown when `from` (otherwise than
// by not being there) or `to` could not be looked at, the new file then not
// to be used. Windows: the read-only bit is fsCreate's; the new file has
// the security the folder gives its new files; returns 0.
unsigned fsKeepStanding(const char* from, int to, unsigned mode);

// 0666 less the umask on Linux; 0666 on Windows.
unsigned fsNewFileMode();

// Opens `name` for reading if it is a regular file (or a symbolic link to
// one); *mode, unless nullptr, gets its permission bits, and *length, unless
// nullptr, its length in bytes as fsLength tells it. A FIFO, a device, a
// folder is refused before it could be opened: nothing waits for a writer
// and no hardware is reached. Returns the descriptor, or -1.
int fsOpenRegular(const char* name, unsigned* mode, unsigned long long* length = nullptr);

// Opens `name` for writing, creating it with the bits of a new file or
// emptying it, as fopen's "w" does. Returns the descriptor, or -1.
int fsOpenWrite(const char* name);

// Why fsOpenAlone refused a file, beside the system's errno.
const int fsHeld = 1, fsNotOwn = 2, fsNoReader = 3;

// Opens `name` for writing, creating it with the bits of a new file if it
// is not there, and keeping what it holds: nothing in it changes. The file
// is then this run's alone until its descriptor is closed (a flock on Linux;
// on Windows a handle that shares no writing): another run that asks for it
// so is refused, *refused fsHeld. In a folder with the sticky bit (like
// /tmp, where anyone may have put the name) only a file of the runner's own
// is opened, never a symbolic link: *refused fsNotOwn. A FIFO that no
// program reads is waited for only with `wait`, else refused, *refused
// fsNoReader. *refused is 0 for any other failure. Returns the descriptor,
// or -1.
int fsOpenAlone(const char* name, int wait, int* refused);

// Cuts the content of the file open for writing at `fd` to nothing; its
// offset is then 0. A device or a pipe has none to cut. 1, or 0 when it
// could not be cut.
int fsEmpty(int fd);

// Creates `name`, which must not exist (not even as a symbolic link), with
// exactly the permission bits `mode`, whatever the umask: they are the
// file's from its creation. Returns the descriptor, or -1.
int fsCreate(const char* name, unsigned mode);

// Creates `name`, which must not exist (not even as a symbolic link), for a
// file to take another's place: no one but the runner may open it until
// fsKeepStanding has given it the other file's owner, group, ACL and
// attributes and then its permission bits `mode`; so at no instant does it
// let in anyone whom the file it replaces kept out. On Linux its bits are
// 0600 (less what the umask takes off, never more), and the ACL its
// folder's default one gave it is taken off before the descriptor is
// returned. On Windows it is fsCreate. Returns the descriptor, or -1.
int fsCreateAlone(const char* name, unsigned mode);

// Makes `to` a second name of the file `from`. Returns 1; -1 when the file
// system has no hard links (or no more for this file), the one case a copy
// can stand in for; 0 for any other failure (`to` exists, no permission).
int fsLink(const char* from, const char* to);

// Reads up to n bytes at offset `at` of an open file, its own offset left
// where it was. Returns how many, 0 at its end, -1 on a failure.
long fsReadAt(int fd, void* buf, size_t n, long long at);

// Writes the n bytes, going on after interruptions and short writes. Returns
// how many went in: n, or fewer when a write failed (a full disk, a size
// limit).
size_t fsWrite(int fd, const void* p, size_t n);

// The length in bytes of an open file; ULLONG_MAX when it cannot be told.
unsigned long long fsLength(int fd);

// 1 when what was written to the open file is on the disk, its length and
// times too (fsSync) or its bytes and length (fsSyncData), or when it is no
// file on a disk (a pipe, a device) and has nothing to put there; 0 when the
// disk may lack some of it.
int fsSync(int fd);
int fsSyncData(int fd);

// 1, or 0 when the close reported a failure.
int fsClose(int fd);

// Renames the file `from` over `to`, in one step: `to` names the old file or
// the new one, never nothing. A read-only `to` is replaced as any other (on
// Linux the folder decides, not the file). Returns 1; -1 when something else
// than a file (a folder) stands at `to`, left as it was; 0 on any other
// failure.
int fsReplace(const char* from, const char* to);

// The number of names the open file has: 0 once it has been deleted
// (Windows: once its deletion is pending); 1 when it cannot be told.
unsigned fsLinks(int fd);

// Puts the names in the folder of `fileName` on the disk (a file made
// there, without a folder taken). 1, or 0 when the disk may lack them.
// (Windows: a file's name is on the disk with the file.)
int fsSyncFolderOf(const char* fileName);

// Puts the renames made in the taken folder on the disk. 1, or 0 when the
// disk may lack them. (Windows: MoveFileEx has done so already.)
int fsSyncFolder(FsFolder folder);

// Deletes `name`, a file (a read-only one too), if it is there; 1 when it
// is gone. `keep`, unless nullptr, names a file of which `name` may be a
// second name: it keeps its permission bits (on Windows the names of a file
// share its read-only bit, which a deletion takes off).
int fsRemove(const char* name, const char* keep);

// Nanoseconds from some fixed instant, the system's finest monotonic clock
// (CLOCK_MONOTONIC; the performance counter on Windows); never goes back.
// fsNowMs is the same clock in whole milliseconds.
long long fsNowNs();
long long fsNowMs();

// For writing to the terminal, the pipe or the socket that `fd` writes to,
// a descriptor whose writes through fsWriteNow never wait: a new open of it
// (by /proc/self/fd, or a terminal that the runner may not open by its name
// as /dev/tty), so that the flags of the one that `fd` shares with the shell
// and others stay as they are; for a socket a second descriptor, each send
// told not to wait. Where no open of its own can be had (another user's
// pipe), the shared one is made not to wait until the exit. -1 when `fd` is
// something else (a file, which takes its writes at once), or none of that
// can be had (then writes to `fd` wait as they always did). Windows: for a
// pipe, `fd` itself, whose writes from now on go through fsWriteNow alone
// and are made by a thread of their own, what waits for it kept in memory
// (64 KB); -1 for anything else (a console).
int fsNoWaitFd(int fd);

// Writes up to n bytes to a descriptor of fsNoWaitFd without waiting.
// Returns how many it took (0 when it can take none now), or -1 when it
// failed and will take nothing more (a reader that has gone, a terminal
// that has hung up).
long fsWriteNow(int fd, const void* p, size_t n);

// 1 while bytes that fsWriteNow took have not yet reached the system
// (Windows' writing thread holds them); else 0.
int fsWritePending(int fd);
