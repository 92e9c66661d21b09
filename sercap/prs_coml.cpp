#include "prs_coml.h"

#include <cstring>

namespace {

const size_t nameSpace = 128;

// Copies a file name into fName: 1, or 0 (fName untouched) when it is empty
// or would not fit with its terminating zero.
int copyName(char* fName, const char* arg) {
  size_t len = strlen(arg);
  if (len == 0 || len >= nameSpace) return 0;
  memcpy(fName, arg, len + 1);
  return 1;
}

// Whether an argument's second character is the display switch. An empty
// argument has no second character to look at.
bool isSwitch(const char* arg) { return arg[0] != 0 && (arg[1] == 'd' || arg[1] == 'D'); }

}  // namespace

char ParseCommandLine(int argc, char* argv[], char* fName) {
  if (argc < 2 || argc > 3) return 0;
  if (argc == 2) {
    if (argv[1][0] == '-') return isSwitch(argv[1]) ? 'D' : 0;
    return copyName(fName, argv[1]) ? 'F' : 0;
  }
  if (argv[1][0] == '-') {
    if (!isSwitch(argv[1])) return 0;
    return copyName(fName, argv[2]) ? 'A' : 0;
  }
  if (!copyName(fName, argv[1])) return 0;
  return isSwitch(argv[2]) ? 'A' : 0;
}
