// rewrite_steps — the file-system steps of a rewrite of FILE and nothing
// else, for startup_bench: the floor of a run that keeps the user's file
// safe, as relgen and tonepatch do (common/rewrite.h). The folder's lock
// file made and locked; the old text read; the backup linked; the text
// written to a temporary file, put on the disk, renamed over FILE; the
// folder put on the disk; the backup and the lock file deleted. No checks,
// no messages, no streams.
//
//   rewrite_steps FILE
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sample sources fit in it many times over.
const size_t textSpace = 65536;
char text[textSpace];

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  std::string file = argv[1], backup = file + ".steps-bak", temporary = file + ".steps-tmp";
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int lock = openat(dir, ".steps.lock", O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
  if (dir < 0 || lock < 0 || flock(lock, LOCK_EX) != 0) return 1;
  int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = in < 0 ? -1 : read(in, text, sizeof text);
  if (n < 0 || link(file.c_str(), backup.c_str()) != 0) return 1;
  int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0 || fchmod(out, 0644) != 0 || write(out, text, static_cast<size_t>(n)) != n || fsync(out) != 0 ||
      close(out) != 0 || close(in) != 0 || rename(temporary.c_str(), file.c_str()) != 0 || fsync(dir) != 0)
    return 1;
  unlink(backup.c_str());
  unlinkat(dir, ".steps.lock", 0);
  close(lock);
  close(dir);
  return 0;
}
