// streams.h — DOS text and binary streams over Linux and Windows files.
//   dosOpen       open a file as a stream: "rt" / "wt" DOS text, "rb" / "wb" binary
//   dosFdOpen     the same over a descriptor the caller has opened
//   dosFd         the descriptor under a binary stream
//   dosGetPiece   a line read with the size limit of 80; returns its length
//   dosLineRest   1 when a piece is not the whole of its line
//
// The stream is an ordinary FILE*: read it with dosGetPiece / fread, write
// it with fwrite / fputs, end it with fclose, ask ferror.
//   Text writing: every "\n" reaches the file as CR LF.
//   Text reading: every CR is dropped, and the first Ctrl-Z (26) ends the
//     input; nothing after it is read.
//   Binary streams pass every byte both ways.
// On Windows a text stream that reads leaves its CR bytes and its Ctrl-Z to
// dosGetPiece, the one way to read it. No close puts a file on the disk:
// whoever needs that asks for it (fsSync, fsys.h), as rewrite.h does.
// dosOpen opens through fsys.h, with its rules for names: a stream that
// reads opens a regular file only (a FIFO, a device, a folder is refused
// unopened); a "wt" / "wb" one creates the file or empties an existing one,
// as fopen does. Failures of writes, flush and close show up as they do for
// any stream: in ferror, a short fwrite, and the result of fclose. No
// function here throws; one that cannot get memory fails with errno ENOMEM.
#pragma once

#include <cstddef>
#include <cstdio>

// The size limit of the line reads: a piece holds at most 79 characters.
const int dosLineLimit = 80;

FILE* dosOpen(const char* name, const char* mode);

// A stream over `fd` (opened by the caller for reading or for writing, as
// `mode` says); fclose closes the descriptor too. On failure returns nullptr
// and the descriptor stays open, the caller's to close.
FILE* dosFdOpen(int fd, const char* mode);

// The descriptor of the file under a binary stream of dosOpen or dosFdOpen,
// for the calls of fsys.h (a Linux text stream has none: -1).
int dosFd(FILE* f);

// Reads characters into `buf` up to and including the first "\n", but at
// most limit - 1 of them, and ends them with a zero. Returns how many it
// read: a NUL byte is a character like any other. Returns 0 when the input
// had ended, or a read failed (ferror then tells which): a read that fails
// ends the input there, what the piece held is dropped, and every call after
// it returns 0 too; each such return leaves errno the failed read's own, for
// the reason (a call made since, a console's ioctl, would have changed it).
size_t dosGetPiece(char* buf, int limit, FILE* f);

// A piece of `len` characters read with the limit of 80 that fills the limit
// without reaching its line end leaves the rest of the line to the next
// read: returns 1 then, 0 for a piece that ends its line.
int dosLineRest(const char* piece, size_t len);
