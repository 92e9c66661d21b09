// vm_iconv: standard input, code page 866, to standard output in UTF-8,
// through the C library's iconv, which finds its converter at run time.
// Exit status 2 if iconv has no CP866, 1 on bytes it cannot convert.
#include <cstdio>
#include <iconv.h>
#include <unistd.h>

int main() {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("vm_iconv: iconv_open CP866");
    return 2;
  }
  char in[4096], out[4 * sizeof in];
  ssize_t n;
  while ((n = read(0, in, sizeof in)) > 0) {
    char* ip = in;
    char* op = out;
    size_t il = static_cast<size_t>(n), ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return 1;
    if (write(1, out, static_cast<size_t>(op - out)) != op - out) return 1;
  }
  iconv_close(cd);
  return n == 0 ? 0 : 1;
}
