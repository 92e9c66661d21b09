// filelimit.h — a file-size limit is a failed write, not the program's death.
//   fileLimitIsError   called first thing in main by every program that writes files
//
// Under a file-size limit (ulimit -f) the system kills a program that writes
// past it with SIGXFSZ, in the middle of whatever it was doing. Ignored, the
// signal turns into a write that fails (EFBIG), which the program reports
// with its write error and after which it keeps the user's old file.
#pragma once

// Ignores SIGXFSZ on the systems that have it; does nothing elsewhere.
void fileLimitIsError();
