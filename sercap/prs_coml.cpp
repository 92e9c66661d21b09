#include "prs_coml.h"

#include <cstring>

#include "intl.h"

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

namespace {

const char* nameWhy(const char* arg) {
  if (arg[0] == 0) return N_("the file name is empty");
  if (strlen(arg) >= nameSpace) return N_("the file name is longer than 127 characters");
  return nullptr;
}

}  // namespace

const char* CommandLineWhy(int argc, char* argv[], const char** arg) {
  *arg = nullptr;
  if (argc < 2) return N_("no file name and no -d given");
  if (argc > 3) return N_("two arguments at most: -d and a file name");
  const char* unknown = N_("not the switch -d");
  *arg = argv[1];
  if (argv[1][0] == '-') {
    if (!isSwitch(argv[1])) return unknown;
    if (argc == 2) return nullptr;
    *arg = argv[2][0] ? argv[2] : nullptr;
    return nameWhy(argv[2]);
  }
  if (const char* why = nameWhy(argv[1])) {
    if (!argv[1][0]) *arg = nullptr;
    return why;
  }
  if (argc == 2) return nullptr;
  *arg = argv[2];
  return isSwitch(argv[2]) ? nullptr : N_("after the file name only the switch -d may come");
}
