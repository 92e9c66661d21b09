// vm_badwrite NAME TEXTFILE
// The negative control of the power-cut tests: puts TEXTFILE's bytes in
// the place of NAME the way the suite does (a temporary file renamed over
// it, the folder synced, then "O.K.") but without syncing the temporary
// file first. The checks must find its text lost.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* in = std::fopen(argv[2], "rb");
  FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!in || !out) return 1;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
    if (std::fwrite(buf, 1, n, out) != n) return 1;
  if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) return 1;
  int folder = open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || fsync(folder) != 0) return 1;
  std::fputs("\r\nO.K.", stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
