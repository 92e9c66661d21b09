// streams.h — DOS text and binary streams over Linux files.
//   dosOpen       open a stream: "rt" / "wt" DOS text, "rb" / "wb" binary
//   dosLineRest   1 when a piece read with fgets(buf, 80, f) is not a whole line
//   copyFileMode  give one file the permission bits of another
//
// The stream dosOpen returns is an ordinary FILE*: read it with fgets / fread,
// write it with fputs / fwrite, end it with fclose, ask ferror.
//   Text writing: every "\n" reaches the file as CR LF.
//   Text reading: every CR is dropped, and the first Ctrl-Z (26) ends the
//     input; nothing after it is read.
//   Binary streams pass every byte both ways.
// A "wt" / "wb" open creates the file or empties an existing one, as fopen
// does. Failures of the file's own writes and close show up as they do for
// any stream: in ferror, a short fwrite, and the result of fclose.
#pragma once

#include <cstdio>

FILE* dosOpen(const char* name, const char* mode);

// Line reads take pieces of at most 79 characters (a limit of 80). A piece
// that fills the limit without its line end leaves the rest of the line to
// the next read; returns 1 then, 0 for a piece that ends its line.
int dosLineRest(const char* piece);

// Sets the permission bits of file `to` to those of file `from`; 1 on
// success, 0 if either cannot be reached.
int copyFileMode(const char* from, const char* to);
