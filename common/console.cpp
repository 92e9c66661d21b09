#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iconv.h>

#ifndef CONSOLE_UTF8
#define CONSOLE_UTF8 0
#endif

int conIsUtf8() { return CONSOLE_UTF8; }

namespace {

// UTF-8 forms of the CP866 bytes 0x80..0xFF, filled once by iconv.
char utf8Of[128][4];
bool utf8Ready = false;

void prepareUtf8() {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  for (int i = 0; i < 128; i++) {
    char in = static_cast<char>(0x80 + i);
    char* ip = &in;
    size_t il = 1;
    char* op = utf8Of[i];
    size_t ol = sizeof utf8Of[i] - 1;
    if (cd == reinterpret_cast<iconv_t>(-1) || iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
      op = utf8Of[i], *op++ = '?';
    *op = 0;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  utf8Ready = true;
}

// Puts n bytes out as a text stream does: "\n" becomes CR LF. Literal text of
// a format also changes character set in a UTF-8 build.
int emit(const char* p, size_t n, bool literal) {
  int count = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '\n') {
      fputs("\r\n", stdout);
      count += 2;
    } else if (literal && CONSOLE_UTF8 && c >= 0x80) {
      if (!utf8Ready) prepareUtf8();
      const char* u = utf8Of[c - 0x80];
      fputs(u, stdout);
      count += static_cast<int>(strlen(u));
    } else {
      putc(c, stdout);
      count++;
    }
  }
  return count;
}

}  // namespace

int conPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int count = 0;
  const char* p = fmt;
  while (*p) {
    const char* pct = strchr(p, '%');
    if (!pct) {
      count += emit(p, strlen(p), true);
      break;
    }
    count += emit(p, static_cast<size_t>(pct - p), true);
    // One conversion: copy it out and let snprintf do the digits.
    const char* q = pct + 1;
    q += strspn(q, "-+ #0");
    q += strspn(q, "0123456789");
    if (*q == '.') q += 1 + strspn(q + 1, "0123456789");
    int longs = 0;
    while (*q == 'l') longs++, q++;
    q += strspn(q, "h");  // short arguments arrive as int anyway
    char conv[32];
    size_t convLen = static_cast<size_t>(q - pct) + 1;
    if (!*q || convLen >= sizeof conv) {  // not a conversion: print it as text
      count += emit(pct, strlen(pct), true);
      break;
    }
    memcpy(conv, pct, convLen);
    conv[convLen] = 0;
    char num[128];
    int len = 0;
    switch (*q) {
      case 's': {
        const char* s = va_arg(ap, const char*);
        count += emit(s ? s : "(null)", strlen(s ? s : "(null)"), false);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        count += emit(&c, 1, false);
        break;
      }
      case 'd':
      case 'i':
        if (longs) len = snprintf(num, sizeof num, conv, va_arg(ap, long));
        else len = snprintf(num, sizeof num, conv, va_arg(ap, int));
        break;
      case 'u':
      case 'x':
      case 'X':
        if (longs) len = snprintf(num, sizeof num, conv, va_arg(ap, unsigned long));
        else len = snprintf(num, sizeof num, conv, va_arg(ap, unsigned));
        break;
      case '%':
        count += emit("%", 1, false);
        break;
      default:
        count += emit(conv, convLen, true);
        break;
    }
    if (len > 0) count += emit(num, static_cast<size_t>(len) < sizeof num ? static_cast<size_t>(len) : sizeof num - 1, false);
    p = q + 1;
  }
  va_end(ap);
  return count;
}

void conFlush() { fflush(stdout); }

void conWrite(const char* bytes, size_t n) { fwrite(bytes, 1, n, stdout); }
