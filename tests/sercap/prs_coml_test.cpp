// ParseCommandLine: each command line and the mode and name it gives;
// CommandLineWhy has a reason for each one refused, and for no other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "prs_coml.h"

namespace {

const std::string initial = "iiiiiiii.iii";

TEST(ParseCommandLine, Table) {
  const std::string longest(127, 'n');
  const std::string tooLong(128, 'n');
  struct Case {
    std::vector<std::string> args;  // after the program's name
    char mode;
    std::string fName;              // what fName holds afterwards
  } cases[] = {
      {{}, 0, initial},
      {{"out.bin"}, 'F', "out.bin"},
      {{"dir/out.bin"}, 'F', "dir/out.bin"},
      {{"-d"}, 'D', initial},
      {{"-D"}, 'D', initial},
      {{"-dx"}, 'D', initial},
      {{"-x"}, 0, initial},
      {{"-"}, 0, initial},
      {{""}, 0, initial},
      {{"/d"}, 'F', "/d"},  // alone, /d is a file name
      {{"-d", "out.bin"}, 'A', "out.bin"},
      {{"-D", "out.bin"}, 'A', "out.bin"},
      {{"-d", ""}, 0, initial},
      {{"-x", "out.bin"}, 0, initial},
      {{"-", "out.bin"}, 0, initial},
      {{"-d", "-d"}, 'A', "-d"},
      {{"out.bin", "-d"}, 'A', "out.bin"},
      {{"out.bin", "-D"}, 'A', "out.bin"},
      {{"out.bin", "/d"}, 'A', "out.bin"},
      {{"out.bin", "xd"}, 'A', "out.bin"},  // only the second character counts
      {{"out.bin", "-x"}, 0, "out.bin"},
      {{"out.bin", "d"}, 0, "out.bin"},
      {{"out.bin", ""}, 0, "out.bin"},
      {{"", "-d"}, 0, initial},
      {{"a", "-d", "b"}, 0, initial},
      {{longest}, 'F', longest},
      {{tooLong}, 0, initial},
      {{"-d", tooLong}, 0, initial},
      {{tooLong, "-d"}, 0, initial},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"sercap"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char fName[128];
    memset(fName, 0, sizeof fName);
    strcpy(fName, initial.c_str());
    std::string name;
    for (auto& a : c.args) name += "[" + a.substr(0, 20) + "]";
    EXPECT_EQ(ParseCommandLine(static_cast<int>(words.size()), argv.data(), fName), c.mode) << name;
    EXPECT_EQ(std::string(fName), c.fName) << name;
    // A reason for exactly the command lines refused.
    const char* arg;
    EXPECT_EQ(CommandLineWhy(static_cast<int>(words.size()), argv.data(), &arg) != nullptr, c.mode == 0) << name;
  }
}

}  // namespace
