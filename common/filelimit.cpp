/*
 * Sets SIGXFSZ ignored for the whole process, programs it execs included.
 */
#include "filelimit.h"

#include <csignal>

void fileLimitIsError() {
#ifdef SIGXFSZ
  signal(SIGXFSZ, SIG_IGN);
#endif
}
