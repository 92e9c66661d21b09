#include "charset.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace {

// Whether a character set's name is UTF-8 however it is spelt ("utf8",
// "UTF-8", "utf_8").
bool namesUtf8(const char* set, size_t n) {
  char plain[8];
  size_t len = 0;
  for (size_t i = 0; i < n; i++) {
    if (set[i] == '-' || set[i] == '_') continue;
    if (len + 1 >= sizeof plain) return false;
    plain[len++] = static_cast<char>(tolower(static_cast<unsigned char>(set[i])));
  }
  plain[len] = 0;
  return strcmp(plain, "utf8") == 0;
}

// The set that a locale's name gives after its '.', up to an '@'.
bool nameSaysUtf8(const char* locale) {
  const char* dot = strchr(locale, '.');
  if (!dot) return false;
  return namesUtf8(dot + 1, strcspn(dot + 1, "@"));
}

// The one the C library looks at first, as setlocale(LC_CTYPE, "") does.
const char* localeName() {
  static const char* const vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* var : vars) {
    const char* v = getenv(var);
    if (v && *v) return v;
  }
  return "";
}

}  // namespace

int termCharset(char* name, size_t size) {
  char was[256] = "C";
  if (const char* now = setlocale(LC_CTYPE, nullptr)) snprintf(was, sizeof was, "%s", now);
  bool known = setlocale(LC_CTYPE, "") != nullptr;
  if (known) snprintf(name, size, "%s", nl_langinfo(CODESET));
  setlocale(LC_CTYPE, was);
  if (!known) {
    if (!nameSaysUtf8(localeName())) return 0;
    snprintf(name, size, "UTF-8");
  }
  // ASCII shows none of the texts' letters; code page 866 shows them as they are.
  return strcmp(name, "ANSI_X3.4-1968") != 0 && strcmp(name, "IBM866") != 0 && strcmp(name, "CP866") != 0;
}

namespace {

// The slot of a small cache of what was made for each set, by the set's
// name: the one of `charset` (*found), else the first free one, else the
// first, named anew.
template <class Slot, size_t n>
Slot* slotFor(Slot (&known)[n], const char* charset, bool* found) {
  *found = false;
  for (auto& k : known)
    if (k.name[0] && strcmp(k.name, charset) == 0) {
      *found = true;
      return &k;
    }
  Slot* slot = &known[0];
  for (auto& k : known)
    if (!k.name[0]) {
      slot = &k;
      break;
    }
  snprintf(slot->name, sizeof slot->name, "%s", charset);
  return slot;
}

}  // namespace

const CharsetTable* charsetTable(const char* charset) {
  // A run asks for one set, a test for a few.
  static struct {
    char name[32];
    CharsetTable table;
    bool made;
  } known[4];
  bool found;
  auto* slot = slotFor(known, charset, &found);
  if (found) return slot->made ? &slot->table : nullptr;
  iconv_t cd = iconv_open(charset, "CP866");
  slot->made = cd != reinterpret_cast<iconv_t>(-1);
  if (!slot->made) return nullptr;
  CharsetTable& table = slot->table;
  table.utf8 = namesUtf8(charset, strlen(charset));
  for (int i = 0; i < 128; i++) {
    char in = static_cast<char>(0x80 + i);
    char* ip = &in;
    size_t il = 1;
    char* op = reinterpret_cast<char*>(table.bytes[i]);
    size_t ol = sizeof table.bytes[i];
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // no state left from a byte that failed
    bool done = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    table.len[i] = static_cast<unsigned char>(sizeof table.bytes[i] - ol);
    if (!done || table.len[i] == 0) {
      table.bytes[i][0] = '?';
      table.len[i] = 1;
    }
  }
  iconv_close(cd);
  return &table;
}

const ShownSet* shownSet(const char* charset) {
  // A run asks for one set, a test for a few (past eight, the first is made anew).
  static struct {
    char name[32];
    ShownSet set;
  } known[8];
  bool found;
  auto* slot = slotFor(known, charset, &found);
  if (found) return &slot->set;
  ShownSet& set = slot->set;
  set = ShownSet{};
  set.utf8 = namesUtf8(charset, strlen(charset));
  if (set.utf8) return &set;
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return &set;
  for (int i = 0; i < 32; i++) {
    char in = static_cast<char>(0x80 + i);
    char* ip = &in;
    size_t il = 1;
    unsigned char out[8];
    char* op = reinterpret_cast<char*>(out);
    size_t ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    bool done = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    // The byte stands for the character U+0080 + i: a control, not a letter.
    set.c1[i] = done && sizeof out - ol == 2 && out[0] == 0xc2 && out[1] == 0x80 + i;
  }
  iconv_close(cd);
  return &set;
}

const CharsetTable* terminalTable() {
  static bool asked = false;
  static const CharsetTable* table = nullptr;
  if (!asked) {
    asked = true;
    char set[64];
    if (termCharset(set, sizeof set)) table = charsetTable(set);
  }
  return table;
}
