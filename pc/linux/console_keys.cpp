#include "console_keys.h"

#include <cstring>

#include "pckeys.h"

namespace {

enum : int {
  between = 0,
  character,     // a UTF-8 character, its continuation bytes to come
  afterEsc,
  afterEscEsc,   // a second Esc: rxvt's Alt if [ or O follows, else the first was a key
  csi,           // ESC [
  csiLinux,      // ESC [ [, the Linux console's F1..F5
  ss3,           // ESC O
  mouse,         // ESC [ M and its raw bytes
  ctrlString,    // ESC ] P X ^ _ and the control string
  ctrlStringEsc, // an Esc inside it: ST if \ follows
  altCharacter,  // ESC and a UTF-8 character
};

const unsigned char escCode = 27, belCode = 7, tabCode = 9, st8Code = 0x9C;
// Most terminals send DEL for the Backspace key; DOS reads Backspace as 8.
const unsigned char delCode = 0x7F, backspaceCode = 8;

void put(KeyDecoder* d, unsigned char code) { ringPut(d->ready, code); }

// The key's extended code as 0 and the code; nothing when the PC has none.
void putKey(KeyDecoder* d, PcKey key, int mods) {
  int code = pcKeyCode(key, mods);
  if (code < 0) return;
  put(d, 0);
  put(d, static_cast<unsigned char>(code));
}

void reset(KeyDecoder* d) {
  d->state = between;
  d->alt = false;
  d->paramLen = 0;
  d->overlong = false;
  d->notNumber = false;
  d->length = 0;
  d->left = 0;
  d->textLen = 0;
}

// A byte taken into a sequence that goes on: one that has grown too long
// is given up here.
void grow(KeyDecoder* d) {
  if (++d->length >= keySequenceMax) reset(d);
}

void startEsc(KeyDecoder* d, long long now) {
  reset(d);
  d->state = afterEsc;
  d->length = 1;
  d->since = now;
}

// How many bytes the UTF-8 character that `c` begins has; 1 for a byte
// that begins none.
int utf8Length(unsigned char c) {
  if (c >= 0xC0 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF7) return 4;
  return 1;
}

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// A whole character has come, d->textLen bytes of it: its CP866 byte, if
// that code page has it.
void putCharacter(KeyDecoder* d) {
  const CharsetTable* table = d->table;
  if (!table) return;
  for (int i = 0; i < 128; i++)
    if (table->len[i] == d->textLen && memcmp(table->bytes[i], d->text, static_cast<size_t>(d->textLen)) == 0) {
      put(d, static_cast<unsigned char>(0x80 + i));
      return;
    }
}

// The parameters as at most two numbers separated by ';': how many (0..2),
// or -1 when they are anything else.
int numbers(const KeyDecoder* d, int* n) {
  if (d->overlong) return -1;
  if (d->paramLen == 0) return 0;
  int count = 0, digits = 0;
  n[0] = 0;
  for (int i = 0; i < d->paramLen; i++) {
    char c = d->params[i];
    if (c == ';') {
      if (digits == 0 || ++count == 2) return -1;
      n[count] = 0;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 4) {
      n[count] = n[count] * 10 + (c - '0');
      digits++;
    } else {
      return -1;
    }
  }
  return digits == 0 ? -1 : count + 1;
}

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8 (the PC
// has no Meta: it counts as Alt). -1 when it is none of these.
int modifiers(int m) {
  if (m < 1 || m > 16) return -1;
  int bits = m - 1, mods = 0;
  if (bits & 1) mods |= pcShift;
  if (bits & (2 | 8)) mods |= pcAlt;
  if (bits & 4) mods |= pcCtrl;
  return mods;
}

// The key of a final letter, and any modifier the letter itself carries.
PcKey letterKey(unsigned char c, bool afterO, int* mods) {
  switch (c) {
    case 'A': return pcKeyUp;
    case 'B': return pcKeyDown;
    case 'C': return pcKeyRight;
    case 'D': return pcKeyLeft;
    case 'H': return pcKeyHome;
    case 'F': return pcKeyEnd;
    case 'E': case 'G': return pcKeyCenter;
    case 'P': return pcKeyF1;
    case 'Q': return pcKeyF2;
    case 'R': return pcKeyF3;
    case 'S': return pcKeyF4;
    case 'Z': *mods |= pcShift; return afterO ? pcKeyNone : pcKeyTab;
    case 'a': case 'b': case 'c': case 'd': {
      // rxvt: Shift with a cursor key after ESC [, Ctrl after ESC O.
      const PcKey keys[] = {pcKeyUp, pcKeyDown, pcKeyRight, pcKeyLeft};
      *mods |= afterO ? pcCtrl : pcShift;
      return keys[c - 'a'];
    }
    default: return pcKeyNone;
  }
}

// The key of ESC [ n ~ (VT220, xterm, rxvt, the Linux console), and the
// Shift that rxvt's and the Linux console's F13..F20 stand for.
PcKey numberKey(int n, int* mods) {
  switch (n) {
    case 1: case 7: return pcKeyHome;
    case 2: return pcKeyIns;
    case 3: return pcKeyDel;
    case 4: case 8: return pcKeyEnd;
    case 5: return pcKeyPgUp;
    case 6: return pcKeyPgDn;
    case 11: case 12: case 13: case 14: case 15: return static_cast<PcKey>(pcKeyF1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<PcKey>(pcKeyF6 + n - 17);
    case 23: return pcKeyF11;
    case 24: return pcKeyF12;
    case 25: case 26: *mods |= pcShift; return static_cast<PcKey>(pcKeyF3 + n - 25);
    case 28: case 29: *mods |= pcShift; return static_cast<PcKey>(pcKeyF5 + n - 28);
    case 31: case 32: case 33: case 34: *mods |= pcShift; return static_cast<PcKey>(pcKeyF7 + n - 31);
    default: return pcKeyNone;
  }
}

// A whole ESC [ or ESC O sequence has come, ending in `final`: its key, or
// nothing.
void endSequence(KeyDecoder* d, unsigned char final) {
  bool afterO = d->state == ss3;
  int n[2] = {0, 0};
  int count = numbers(d, n);
  int mods = d->alt ? pcAlt : 0;
  PcKey key = pcKeyNone;
  if (!afterO && (final == '~' || final == '^' || final == '@' || final == '$')) {
    // rxvt: ^ is Ctrl, @ Ctrl+Shift, $ Shift; xterm: ESC [ n ; m ~.
    int more = final == '^' ? pcCtrl : final == '@' ? pcCtrl | pcShift : final == '$' ? pcShift : 0;
    if (count == 2 && final == '~') more = modifiers(n[1]);
    else if (count != 1) more = -1;
    if (more >= 0) {
      key = numberKey(n[0], &mods);
      mods |= more;
    }
  } else {
    // xterm: ESC [ 1 ; m A; ESC O m P and ESC O 1 ; m P in older ones.
    int more = -1;
    if (count == 0) more = 0;
    else if (count == 2 && n[0] == 1) more = modifiers(n[1]);
    else if (count == 1 && afterO) more = modifiers(n[0]);
    if (more >= 0) {
      key = letterKey(final, afterO, &mods);
      mods |= more;
    }
  }
  reset(d);
  if (key != pcKeyNone) putKey(d, key, mods);
}

// A byte that cannot go on a sequence or character: that is dropped and the
// byte is taken as the start of what follows.
void breakOff(KeyDecoder* d, unsigned char c, long long now) {
  reset(d);
  keyFeed(d, c, now);
}

void afterEscByte(KeyDecoder* d, unsigned char c, long long now) {
  switch (c) {
    case '[': d->state = csi; return grow(d);
    case 'O': d->state = ss3; return grow(d);
    case ']': case 'P': case 'X': case '^': case '_': d->state = ctrlString; return grow(d);
    case '\\': return reset(d);  // an ST with no string before it
    case escCode: d->state = afterEscEsc; d->since = now; return grow(d);
    case delCode: case backspaceCode: reset(d); return putKey(d, pcKeyBackspace, pcAlt);
    case tabCode: reset(d); return putKey(d, pcKeyTab, pcShift);  // the Linux console's Shift+Tab
    default: break;
  }
  if (c < 0x20) {
    // Esc on its own, then a control key.
    put(d, escCode);
    return breakOff(d, c, now);
  }
  if (c < 0x7F) {
    reset(d);
    return putKey(d, pcKeyOfChar(c), pcAlt);
  }
  int n = d->utf8 ? utf8Length(c) : 1;
  if (n == 1) return reset(d);  // Alt with a character beyond ASCII: no code
  d->state = altCharacter;
  d->left = n - 1;
  grow(d);
}

// Between keys: a key of its own, the Esc that may begin a sequence, or
// the first byte of a character.
void betweenByte(KeyDecoder* d, unsigned char c, long long now) {
  if (c == escCode) return startEsc(d, now);
  if (c == delCode) return put(d, backspaceCode);
  if (c == 0) return putKey(d, pcKey2, pcCtrl);  // Ctrl-@: 0 3 on the PC
  if (c < 0x80 || !d->converted) return put(d, c);
  if (!d->utf8) {
    d->text[0] = c;
    d->textLen = 1;
    putCharacter(d);
    d->textLen = 0;
    return;
  }
  if (utf8Length(c) == 1) return;  // a stray byte of UTF-8
  d->state = character;
  d->text[0] = c;
  d->textLen = 1;
  d->left = utf8Length(c) - 1;
}

// The next byte of a UTF-8 character, which is a key once it is whole.
void characterByte(KeyDecoder* d, unsigned char c, long long now) {
  if (!continuation(c)) return breakOff(d, c, now);
  d->text[d->textLen++] = c;
  if (--d->left == 0) {
    putCharacter(d);
    reset(d);
  }
}

// The next byte of a character after Esc: Alt with it has no code.
void altCharacterByte(KeyDecoder* d, unsigned char c, long long now) {
  if (!continuation(c)) return breakOff(d, c, now);
  if (--d->left == 0) return reset(d);
  grow(d);
}

// After a second Esc: rxvt's Alt before a sequence, else the first Esc was
// a key of its own.
void afterEscEscByte(KeyDecoder* d, unsigned char c, long long now) {
  if (c == '[' || c == 'O') {
    d->alt = true;
    d->state = c == '[' ? csi : ss3;
    return grow(d);
  }
  // The first Esc stood alone; the second begins what follows.
  put(d, escCode);
  d->state = afterEsc;
  d->length = 1;
  afterEscByte(d, c, now);
}

// A byte of ESC [ or ESC O: a parameter or intermediate byte, or the final
// byte that ends the sequence (or begins the Linux console's or a mouse
// report's own form of it).
void sequenceByte(KeyDecoder* d, unsigned char c, long long now) {
  if (c >= 0x40 && c <= 0x7E) {
    if (d->state == csi && d->paramLen == 0 && c == '[') {
      d->state = csiLinux;
      return grow(d);
    }
    if (d->state == csi && d->paramLen == 0 && c == 'M') {
      d->state = mouse;
      d->left = 3;
      return grow(d);
    }
    return endSequence(d, c);
  }
  if (c >= 0x20 && c <= 0x3F) {
    // rxvt's Shift form, ESC [ n $: a final here, though ECMA-48 makes $ an
    // intermediate (a terminal's ESC [ 1 ; 2 $ y reply has two numbers).
    if (c == '$' && d->state == csi && d->paramLen > 0 && !d->notNumber) return endSequence(d, c);
    if (d->paramLen < static_cast<int>(sizeof d->params)) d->params[d->paramLen++] = static_cast<char>(c);
    else d->overlong = true;
    if (c < '0' || c > '9') d->notNumber = true;
    return grow(d);
  }
  breakOff(d, c, now);
}

// ESC [ [ and a letter: the Linux console's F1..F5.
void linuxFunctionByte(KeyDecoder* d, unsigned char c, long long now) {
  if (c < 0x20 || c >= 0x7F) return breakOff(d, c, now);
  int mods = d->alt ? pcAlt : 0;
  reset(d);
  if (c >= 'A' && c <= 'E') putKey(d, static_cast<PcKey>(pcKeyF1 + c - 'A'), mods);
}

// The button and the two coordinates of a mouse report, raw bytes of any
// value: no key.
void mouseByte(KeyDecoder* d) {
  if (--d->left == 0) return reset(d);
  grow(d);
}

// A byte of a control string, which ends at BEL or ST and gives no key.
void ctrlStringByte(KeyDecoder* d, unsigned char c, long long now) {
  if (c == belCode || (c == st8Code && !d->utf8)) return reset(d);
  if (c == escCode) {
    d->state = ctrlStringEsc;
    return grow(d);
  }
  if (c < 0x20 || c == delCode) return breakOff(d, c, now);
  grow(d);
}

// After an Esc inside a control string: ST if \ follows.
void ctrlStringEscByte(KeyDecoder* d, unsigned char c, long long now) {
  if (c == '\\') return reset(d);
  // The string has ended without its ST; the Esc begins what follows.
  startEsc(d, now);
  afterEscByte(d, c, now);
}

}  // namespace

int keyText(KeyDecoder* d, const char* charset) {
  d->converted = true;
  d->table = charsetTable(charset);
  d->utf8 = d->table ? d->table->utf8 : strcmp(charset, "UTF-8") == 0;
  return d->table ? 1 : 0;
}

void keyFeed(KeyDecoder* d, unsigned char c, long long now) {
  switch (d->state) {
    case between: return betweenByte(d, c, now);
    case character: return characterByte(d, c, now);
    case altCharacter: return altCharacterByte(d, c, now);
    case afterEsc: return afterEscByte(d, c, now);
    case afterEscEsc: return afterEscEscByte(d, c, now);
    case csi:
    case ss3: return sequenceByte(d, c, now);
    case csiLinux: return linuxFunctionByte(d, c, now);
    case mouse: return mouseByte(d);
    case ctrlString: return ctrlStringByte(d, c, now);
    case ctrlStringEsc: return ctrlStringEscByte(d, c, now);
  }
}

void keyPut(KeyDecoder* d, unsigned char code) { put(d, code); }

long long keyDeadline(const KeyDecoder* d) {
  return d->state == between || d->state == character ? -1 : d->since + keyEscWaitMs;
}

void keyExpire(KeyDecoder* d, long long now) {
  long long deadline = keyDeadline(d);
  if (deadline >= 0 && now >= deadline) keyFinish(d);
}

void keyFinish(KeyDecoder* d) {
  if (d->state == afterEscEsc) put(d, escCode);
  if (d->state == afterEscEsc || d->state == afterEsc) put(d, escCode);
  reset(d);
}



int keyRoom(const KeyDecoder* d) {
  int owed = d->state == afterEscEsc ? 2 : d->state == afterEsc ? 1 : 0;
  int room = ringRoom(d->ready) - owed;
  return room > 0 ? room : 0;
}

int keyTake(KeyDecoder* d) { return ringTake(d->ready); }
