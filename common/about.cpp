#include "about.h"

#include <cstdio>
#include <cstring>

#include "version.h"
#include "why.h"

int aboutAsked(int argc, char** argv, const char* name, void (*help)(), int* status) {
  if (argc != 2) return 0;
  if (strcmp(argv[1], "--help") == 0) help();
  else if (strcmp(argv[1], "--version") == 0) printf("%s (exchtools) %s\n", name, EXCHTOOLS_VERSION);
  else return 0;
  *status = whyStatus(0, nullptr);
  return 1;
}
