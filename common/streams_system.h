// streams_system.h — what each system does for the DOS streams (streams.h):
// streams_linux.cpp on Linux, streams_win32.cpp on Windows, beside dosFd and
// dosGetPiece, which they provide too.
//   streamText / streamBinary   a stream over a descriptor, as the mode says
//   pieceFailed                 how dosGetPiece ends on a failed read
#pragma once

#include <cstdio>

// A DOS text stream, or a binary one, over `fd`, which it then owns; null
// with errno when none can be made.
FILE* streamText(int fd, bool reading);
FILE* streamBinary(int fd, bool reading);

// dosGetPiece's end once a read of `f` has failed (ferror): `buf` emptied,
// 0 returned, errno that read's own: kept when `now` (the read that failed
// was this call's, errno still its own), given back on every call after.
size_t pieceFailed(FILE* f, char* buf, bool now);
