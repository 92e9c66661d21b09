// streams_system.h — what each system does for the DOS streams (streams.h):
// streams_linux.cpp on Linux, streams_win32.cpp on Windows, beside dosFd and
// dosGetPiece, which they provide too.
//   streamText / streamBinary   a stream over a descriptor, as the mode says
#pragma once

#include <cstdio>

// A DOS text stream, or a binary one, over `fd`, which it then owns; null
// with errno when none can be made.
FILE* streamText(int fd, bool reading);
FILE* streamBinary(int fd, bool reading);
