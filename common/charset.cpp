#include "cp866utf8.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

bool localeIsUtf8() {
  char was[256] = "C";
  if (const char* now = setlocale(LC_CTYPE, nullptr)) snprintf(was, sizeof was, "%s", now);
  bool utf8 = setlocale(LC_CTYPE, "") && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  setlocale(LC_CTYPE, was);
  return utf8;
}

const Cp866Utf8* cp866Utf8Table() {
  static Cp866Utf8 table;
  static int made = -1;  // -1 not yet asked; 0 iconv has no code page 866; 1 filled
  if (made < 0) {
    iconv_t cd = iconv_open("UTF-8", "CP866");
    made = cd != reinterpret_cast<iconv_t>(-1) ? 1 : 0;
    for (int i = 0; i < 128 && made; i++) {
      char in = static_cast<char>(0x80 + i);
      char* ip = &in;
      size_t il = 1;
      char* op = reinterpret_cast<char*>(table.bytes[i]);
      size_t ol = sizeof table.bytes[i];
      bool done = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
      table.len[i] = static_cast<unsigned char>(done ? sizeof table.bytes[i] - ol : 0);
    }
    if (made) iconv_close(cd);
  }
  return made ? &table : nullptr;
}
