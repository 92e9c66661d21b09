// run.h — what the end-to-end tests need to run the programs as a user does.
//   suiteBin     path of a built program of the suite
//   TempDir      a fresh folder for one test, removed with all it holds
//   runProgram   run a program in a folder: what it printed, its exit status
//   readFile / writeFile / fileExists / fileMode   bytes and state on disk
//   cp866 / crlf  expected texts: console bytes, DOS line ends
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

std::string suiteBin(const std::string& name);

struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

struct RunOptions {
  std::vector<std::string> args;  // after the program's name
  std::string input;              // what standard input holds
  long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); -1: none
};

struct RunResult {
  int status;       // exit status, or 128 + signal number if killed
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
};

// Runs `program` (a path) in folder `dir` and waits for it to end.
RunResult runProgram(const std::string& program, const std::string& dir, const RunOptions& opt = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
mode_t fileMode(const std::string& path);  // permission bits

// The code page 866 bytes of a UTF-8 text (the console's bytes of a message).
std::string cp866(const std::string& utf8);
// The text with every "\n" as CR LF, as a DOS text stream writes it.
std::string crlf(const std::string& text);
