// vm_watch DEVICE TEXT -- PROGRAM [ARG...]
// Runs PROGRAM with its standard output through a pipe, passing it on, and
// marks the dm-log-writes log of DEVICE ("ok") the moment TEXT has come
// out: a power cut after that mark comes after a user saw the text. Exits
// with PROGRAM's status (128 + a signal's number).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "dmmark.h"

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: vm_watch DEVICE TEXT -- PROGRAM [ARG...]\n");
    return 2;
  }
  int p[2];
  if (pipe(p) != 0) return 2;
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    execv(argv[4], argv + 4);
    _exit(127);
  }
  close(p[1]);
  std::string seen;
  bool marked = false;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
    seen.append(buf, static_cast<size_t>(n));
    if (!marked && seen.find(argv[2]) != std::string::npos) {
      marked = true;
      if (!dmMark(argv[1], "ok")) std::fprintf(stderr, "vm_watch: cannot mark %s\n", argv[1]);
    }
    if (write(1, buf, static_cast<size_t>(n)) != n) return 2;
  }
  int status;
  if (waitpid(pid, &status, 0) != pid) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
