// The reason lines' language on Windows: the suite's catalogue, compiled
// into the program in code page 866 (po/CMakeLists.txt), taken when the
// user's UI language is Russian. The catalogue is a GNU .mo file as msgfmt
// writes it: a header, then two tables of (length, offset) pairs, the
// English texts sorted by their bytes and their translations in the same
// order.
#include "intl.h"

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
// catalogue does not hold it whole.
const char* entry(uint32_t table, uint32_t i) {
  size_t at = table + size_t{8} * i;
  uint32_t len = word(at), off = word(at + 4);
  if (off >= intlCatalogueSize || len >= intlCatalogueSize - off || intlCatalogue[off + len] != 0) return nullptr;
  return reinterpret_cast<const char*>(intlCatalogue + off);
}

bool russian() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN; }

}  // namespace

const char* tr(const char* english) {
  static const bool translating = russian() && word(0) == moMagic;
  if (!translating || !english || !*english) return english;
  uint32_t count = word(8), originals = word(12), translations = word(16);
  uint32_t low = 0, high = count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    const char* key = entry(originals, mid);
    if (!key) return english;
    int c = strcmp(english, key);
    if (c == 0) {
      const char* text = entry(translations, mid);
      return text && *text ? text : english;
    }
    if (c < 0) high = mid;
    else low = mid + 1;
  }
  return english;
}

const char* trError(int err) { return strerror(err); }
