// console.h — the console (standard output), written as a DOS text stream.
//   conPrint    printf's formatted print; every "\n" leaves as CR LF
//   conPuts     a text as it stands, no format; every "\n" leaves as CR LF
//   conFlush    push out what conPrint and conPuts have buffered
//   conWrite    bytes to the console, with no CR LF made for "\n"
//   conIsUtf8   1 when this run's console shows the texts in UTF-8
//   conIsScreen 1 when standard output is a terminal, a person's screen
//   conError    a line for standard error, on a row of its own, never waiting after conNoWait
//   conStatus / conStatusEnd   a status row on standard error, rewritten in place; taken away
//   conNoWait   from now on output never waits for the console, nor for standard error
//   conPush     write what the console and standard error take now of what waits
//   conWaitFds  the descriptors to wait on until they can take more
//   conDrop     forget what they have not taken
//   conAllWritten  1 when all that standard output was given reached it
//
// The programs' texts are code page 866, the bytes the DOS tools printed,
// and that is what a pipe, a file or /dev/null gets, byte for byte. A
// terminal gets them in the character set of its locale (LC_ALL, LC_CTYPE,
// LANG: UTF-8, KOI8-R, CP1251 ...) instead, each code page 866 character in
// its form there ("?" for one the set lacks), so that a person can read
// them; a locale that is not installed but whose name says UTF-8 counts as
// UTF-8 (charset.h). A terminal in the C or POSIX locale gets the code page
// 866 bytes. What "%s" inserts, a file name, is never converted: it prints
// as the user typed it. Where the system cannot convert (no iconv module for
// code page 866, as in a static program on a system without them) the texts
// go out as code page 866 bytes: unreadable, never lost or cut.
// On Windows a console is put into code page 866 for the run, and the bytes
// go out as they are.
#pragma once

#include <cstddef>

// The C library's formatting (the compiler checks each call against its
// format), then the line-end rule. Returns the number of bytes written, CRs
// included, or -1 if the format or the write failed.
int conPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// For a text with no conversion in it: prints `text` itself, so a "%" in it
// is a percent sign. Returns as conPrint does.
int conPuts(const char* text);

void conFlush();
// Puts n bytes out the way conPrint's output goes, after it: in the
// console's character set, but no CR LF for "\n".
void conWrite(const char* bytes, size_t n);
int conIsUtf8();
int conIsScreen();

// Writes `line` (n bytes, ending in "\n") to standard error, in one piece.
// When standard error is the very terminal the console is and the console's
// last row was left cut short (it did not end in a line break or a carriage
// return), a line break comes first, so that the line is read on a row of
// its own. Before conNoWait the line is written at once; after it, it waits
// as the console's output does: in the console's own queue, in order with
// it, when standard error is the console's terminal; else in a queue of its
// own (16 KB).
void conError(const char* line, size_t n);

// The longest status row.
const size_t conStatusMax = 200;

// Shows `text` (n characters, no line break, at most conStatusMax) as the
// status row of standard error: after a carriage return, over the status
// row shown before, padded with blanks where that was longer. It goes where
// conError's lines go and never waits after conNoWait; the caller decides
// whether standard error is a terminal worth it (whyOnScreen). The next
// conError line first blanks the row, and takes its place, and so does
// anything for standard output when that is the same terminal; conStatusEnd
// blanks it too, leaving the cursor at its start. Meant for a row of its
// own: standard output's last row ended before it.
void conStatus(const char* text, size_t n);
void conStatusEnd();

// From now on no output waits for the console, nor for standard error:
// what a terminal, a pipe or a socket does not take at once waits in memory
// (up to 256 KB; what does not fit is dropped) and goes out, in order, as it
// takes it: at each later output, conFlush and conPush. Where the system
// gives no such writes (a file, Windows), output goes on as before. What
// waits is already in the console's character set.
void conNoWait();

// Writes what the console and standard error take now of what waits; 1
// while some still waits.
int conPush();

// While output waits: the descriptors (up to 2, into fds) to poll for
// POLLOUT before the next conPush; how many. 0 when nothing waits.
int conWaitFds(int fds[2]);

// Forgets what waits: a run that is broken off does not wait for a console
// that has stopped taking its output.
void conDrop();

// Pushes out what waits in the C library's buffer of standard output (the
// queue of conNoWait is conPush's) and returns 1 when every write to
// standard output so far has been taken: 0 when one failed (a full disk,
// /dev/full, a terminal that has hung up), errno then that write's reason.
// What is still queued, or was dropped for lack of room, is no failure, nor
// is a reader of conNoWait's that has gone (EPIPE: "sercap1 -d | head";
// before conNoWait, SIGPIPE ends the program as it ends any).
int conAllWritten();
