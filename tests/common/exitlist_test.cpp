// The one list of what the exit gives back: each give-back once, the last
// put first, and only at the exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exitlist.h"

namespace {

int out = -1;  // where the child's give-backs say they ran

void say(char c) {
  if (write(out, &c, 1) != 1) _exit(3);
}
void terminal() { say('t'); }
void lines() { say('l'); }

TEST(ExitList, EachGiveBackOnceLastPutFirstAtTheExit) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    out = p[1];
    int put = giveBackAtExit(terminal) + giveBackAtExit(lines) + giveBackAtExit(terminal);
    say(put == 3 ? 'r' : 'x');
    exit(0);
  }
  close(p[1]);
  std::string got;
  char b[16];
  for (ssize_t n; (n = read(p[0], b, sizeof b)) > 0;) got.append(b, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "rlt");
}

}  // namespace
