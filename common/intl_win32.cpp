// The reason lines' language on Windows: the suite's catalogue, compiled
// into the program in code page 866 (po/CMakeLists.txt), taken when the
// user's UI language is Russian. The catalogue is a GNU .mo file as msgfmt
// writes it: a header, then two tables of (length, offset) pairs, the
// English texts sorted by their bytes and their translations in the same
// order.
#include "intl.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <windows.h>

// The .mo's bytes (its generated source).
extern const unsigned char intlCatalogue[];
extern const size_t intlCatalogueSize;

namespace {

const uint32_t moMagic = 0x950412de;

uint32_t word(size_t at) {
  if (at + 4 > intlCatalogueSize) return 0;
  uint32_t w;
  memcpy(&w, intlCatalogue + at, 4);
  return w;
}

// The text of entry `i` of the table at `table`, or null where the
// catalogue does not hold it whole; *len its length (a plural entry's
// forms, each ended by a NUL, are all of it).
const char* entry(uint32_t table, uint32_t i, uint32_t* len) {
  size_t at = table + size_t{8} * i;
  *len = word(at);
  uint32_t off = word(at + 4);
  if (off >= intlCatalogueSize || *len >= intlCatalogueSize - off || intlCatalogue[off + *len] != 0) return nullptr;
  return reinterpret_cast<const char*>(intlCatalogue + off);
}

bool russian() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN; }

// The translation of the text whose English (its first form) is `english`,
// or null where the catalogue has none; *len as entry's.
int decided = 0;  // 1 translating, -1 not, 0 not yet known (as on Linux: one thread looks up)

const char* lookup(const char* english, uint32_t* len) {
  if (!decided) decided = russian() && word(0) == moMagic ? 1 : -1;
  if (decided < 0 || !english || !*english) return nullptr;
  uint32_t count = word(8), originals = word(12), translations = word(16);
  uint32_t low = 0, high = count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    uint32_t keyLen;
    const char* key = entry(originals, mid, &keyLen);
    if (!key) return nullptr;
    int c = strcmp(english, key);
    if (c == 0) {
      const char* text = entry(translations, mid, len);
      return text && *text ? text : nullptr;
    }
    if (c < 0) high = mid;
    else low = mid + 1;
  }
  return nullptr;
}

// Which of its forms a count takes: the Plural-Forms of po/ru.po, the one
// catalogue built in (1, 21: the first; 2 to 4, 22 to 24: the second; else
// the third).
unsigned long long formOf(unsigned long long n) {
  return n % 10 == 1 && n % 100 != 11 ? 0 : n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20) ? 1 : 2;
}

}  // namespace

const char* tr(const char* english) {
  uint32_t len;
  const char* text = lookup(english, &len);
  return text ? text : english;
}

const char* trn(const char* one, const char* many, unsigned long long n) {
  uint32_t len;
  const char* text = lookup(one, &len);
  if (!text) return n == 1 ? one : many;
  const char* end = text + len;
  for (unsigned long long form = formOf(n); form > 0 && text < end; form--) text += strlen(text) + 1;
  return text < end ? text : n == 1 ? one : many;
}

// The C runtime's strerror is English alone: the words of the errors a
// reason line meets, as glibc says them, for the catalogue to translate.
const struct {
  int err;
  const char* english;
} errorWords[] = {
    {ENOENT, N_("No such file or directory")},
    {EACCES, N_("Permission denied")},
    {EEXIST, N_("File exists")},
    {ENOSPC, N_("No space left on device")},
    {EIO, N_("Input/output error")},
    {EINVAL, N_("Invalid argument")},
    {ENAMETOOLONG, N_("File name too long")},
    {EBUSY, N_("Device or resource busy")},
    {EFBIG, N_("File too large")},
    {EROFS, N_("Read-only file system")},
    {EISDIR, N_("Is a directory")},
    {ENOTDIR, N_("Not a directory")},
    {ENOMEM, N_("Cannot allocate memory")},
    {EPIPE, N_("Broken pipe")},
    {EBADF, N_("Bad file descriptor")},
    {EMFILE, N_("Too many open files")},
    {EAGAIN, N_("Resource temporarily unavailable")},
    {EPERM, N_("Operation not permitted")},
    {EXDEV, N_("Invalid cross-device link")},
    {ENOTEMPTY, N_("Directory not empty")},
    {ENODEV, N_("No such device")},
    {ENXIO, N_("No such device or address")},
};

const char* trError(int err) {
  uint32_t len;
  for (const auto& e : errorWords)
    if (e.err == err)
      if (const char* text = lookup(e.english, &len)) return text;
  // English: the C runtime's own words, as every Windows program says them.
  return strerror(err);
}
