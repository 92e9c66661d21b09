// posix_win32.h — the POSIX names that hexout's own opening of its input
// uses and the Windows C runtime lacks, so that the Windows build compiles it
// as it is. Given to every program of the Windows build (CMake puts it before
// each source); not part of the Linux build.
//   O_CLOEXEC   the descriptor is not inherited (_O_NOINHERIT), and binary:
//               a POSIX descriptor never translates bytes
//   O_NONBLOCK  nothing: an open of a file on a disk does not wait on Windows
// A stopgap: that opening is to move behind a helper of common/ that does on
// Windows what it means (refusing a device name before it is opened).
#pragma once

#ifdef _WIN32
#include <fcntl.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#endif
