// The console on Linux: a terminal in a UTF-8 locale is shown the texts in
// UTF-8, converted by iconv; everything else gets the code page 866 bytes.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include "console_system.h"

namespace {

// Whether the user's locale says the terminal shows UTF-8. The program's own
// locale is left as it was.
bool localeIsUtf8() {
  char was[256] = "C";
  if (const char* now = setlocale(LC_CTYPE, nullptr)) snprintf(was, sizeof was, "%s", now);
  bool utf8 = setlocale(LC_CTYPE, "") && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  setlocale(LC_CTYPE, was);
  return utf8;
}

// Fills the table once; false if iconv cannot convert every byte. glibc's
// iconv loads its code page 866 module at run time, also in a static
// program, so a system without the modules (a bare static guest) has none.
bool fill(ConUtf8* t) {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool whole = true;
  for (int i = 0; i < 128 && whole; i++) {
    char in = static_cast<char>(0x80 + i);
    char* ip = &in;
    size_t il = 1;
    char* op = reinterpret_cast<char*>(t->bytes[i]);
    size_t ol = sizeof t->bytes[i];
    whole = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0 && ol < sizeof t->bytes[i];
    t->len[i] = static_cast<unsigned char>(sizeof t->bytes[i] - ol);
  }
  iconv_close(cd);
  return whole;
}

}  // namespace

const ConUtf8* conSystemStart() {
  static ConUtf8 table;
  if (!isatty(STDOUT_FILENO) || !localeIsUtf8() || !fill(&table)) return nullptr;
  return &table;
}

int conSystemScreen() { return isatty(STDOUT_FILENO) ? 1 : 0; }
