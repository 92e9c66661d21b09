// The reason lines' language on Linux: glibc's gettext, with the catalogue
// found beside the program.
#include "intl.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <initializer_list>
#include <langinfo.h>
#include <libintl.h>
#include <unistd.h>

namespace {

const char* const domain = "exchtools";

// Whether text in `codeset` can hold Cyrillic: where it cannot, a Russian
// reason would be a row of question marks, and English is read by more.
bool holdsCyrillic(const char* codeset) {
  iconv_t cd = iconv_open(codeset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in[] = "\xd0\x96";  // Ж
  char out[8];
  char* from = in;
  char* to = out;
  size_t inLeft = 2, outLeft = sizeof out;
  bool ok = iconv(cd, &from, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
  iconv_close(cd);
  return ok;
}

// The locale's character set, or "" when the locale is not installed or is
// plain ASCII. The program's LC_CTYPE is given back as it was: the texts'
// code page 866 bytes and the formats depend on it.
void localeCodeset(char* name, size_t size) {
  name[0] = 0;
  char was[256] = "C";
  if (const char* now = setlocale(LC_CTYPE, nullptr)) snprintf(was, sizeof was, "%s", now);
  if (setlocale(LC_CTYPE, "")) snprintf(name, size, "%s", nl_langinfo(CODESET));
  setlocale(LC_CTYPE, was);
  if (strcmp(name, "ANSI_X3.4-1968") == 0) name[0] = 0;
}

// The folder of the catalogues, where the build puts it from the folder
// of the programs (EXCHTOOLS_LOCALE_FROM_BIN, common/CMakeLists.txt).
bool catalogueDir(char* dir, size_t size) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = 0;
  char* slash = strrchr(exe, '/');
  if (!slash) return false;
  *slash = 0;
  int m = snprintf(dir, size, "%s/%s", exe, EXCHTOOLS_LOCALE_FROM_BIN);
  return m > 0 && static_cast<size_t>(m) < size;
}

// The languages po/ has a catalogue of.
const char* const catalogued[] = {"ru"};

bool inCatalogue(const char* name, size_t n) {
  for (const char* language : catalogued) {
    size_t k = strlen(language);
    if (n >= k && strncmp(name, language, k) == 0) return true;
  }
  return false;
}

// Whether the languages gettext would look in may hold one of the
// catalogue's, told from the environment alone as gettext tells them
// (LANGUAGE, a list, where the messages' locale is not C or POSIX; else
// that locale, from LC_ALL, LC_MESSAGES or LANG). Where none may, the
// reasons are English and so are the system's words with them, and nothing
// is loaded for them: no locale, no converter.
bool mayTranslate() {
  const char* messages = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(name);
    if (v && *v) {
      messages = v;
      break;
    }
  }
  if (!messages || strcmp(messages, "C") == 0 || strcmp(messages, "POSIX") == 0) return false;
  const char* list = getenv("LANGUAGE");
  if (!list || !*list) return inCatalogue(messages, strlen(messages));
  for (const char* p = list; *p;) {
    size_t n = strcspn(p, ":");
    if (inCatalogue(p, n)) return true;
    p += n;
    if (*p) p++;
  }
  return false;
}

bool start() {
  if (!mayTranslate()) return false;
  char codeset[64];
  localeCodeset(codeset, sizeof codeset);
  if (!codeset[0] || !holdsCyrillic(codeset)) return false;
  char dir[4200];
  if (!catalogueDir(dir, sizeof dir)) return false;
  if (!setlocale(LC_MESSAGES, "")) return false;
  bindtextdomain(domain, dir);
  bind_textdomain_codeset(domain, codeset);
  // strerror's words come from the C library's own catalogue.
  bind_textdomain_codeset("libc", codeset);
  return true;
}

// Decided at the first lookup, whatever it asks: whyErrno asks before it
// takes strerror's words, which the locale decides too. The programs look
// up from their main thread alone, so a plain flag does (a static made at
// its first use would bring the C++ library's guard, and the thread-local
// storage under it, into every program).
int decided = 0;  // 1 translating, -1 not, 0 not yet known

bool translating() {
  if (!decided) decided = start() ? 1 : -1;
  return decided > 0;
}

}  // namespace

const char* tr(const char* english) {
  int saved = errno;
  const char* text = translating() && english && *english ? dgettext(domain, english) : english;
  errno = saved;
  return text;
}

const char* trn(const char* one, const char* many, unsigned long long n) {
  int saved = errno;
  // gettext's count is a long: a larger one by its last digits, which
  // decide the form, still large.
  unsigned long count = n > ULONG_MAX ? static_cast<unsigned long>(n % 1000000 + 1000000) : static_cast<unsigned long>(n);
  const char* text = translating() ? dngettext(domain, one, many, count) : n == 1 ? one : many;
  errno = saved;
  return text;
}

const char* trError(int err) {
  translating();
  return strerror(err);
}
