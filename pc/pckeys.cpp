#include "pckeys.h"

#include <cstring>

namespace {

struct Codes {
  short plain, shift, ctrl, alt;  // -1: none
};

// In the order of PcKey, which is the order of the keys' scan codes.
const Codes codes[pcKeyCount] = {
    {-1, -1, -1, 1},            // Esc
    {-1, -1, -1, 120},          // 1
    {-1, -1, 3, 121},           // 2: Ctrl+2 is the NUL key, 0 3
    {-1, -1, -1, 122},          // 3
    {-1, -1, -1, 123},          // 4
    {-1, -1, -1, 124},          // 5
    {-1, -1, -1, 125},          // 6
    {-1, -1, -1, 126},          // 7
    {-1, -1, -1, 127},          // 8
    {-1, -1, -1, 128},          // 9
    {-1, -1, -1, 129},          // 0
    {-1, -1, -1, 130},          // -
    {-1, -1, -1, 131},          // =
    {-1, -1, -1, 14},           // Backspace
    {-1, 15, 148, 165},         // Tab
    {-1, -1, -1, 16},           // Q
    {-1, -1, -1, 17},           // W
    {-1, -1, -1, 18},           // E
    {-1, -1, -1, 19},           // R
    {-1, -1, -1, 20},           // T
    {-1, -1, -1, 21},           // Y
    {-1, -1, -1, 22},           // U
    {-1, -1, -1, 23},           // I
    {-1, -1, -1, 24},           // O
    {-1, -1, -1, 25},           // P
    {-1, -1, -1, 26},           // [
    {-1, -1, -1, 27},           // ]
    {-1, -1, -1, 28},           // Enter
    {-1, -1, -1, 30},           // A
    {-1, -1, -1, 31},           // S
    {-1, -1, -1, 32},           // D
    {-1, -1, -1, 33},           // F
    {-1, -1, -1, 34},           // G
    {-1, -1, -1, 35},           // H
    {-1, -1, -1, 36},           // J
    {-1, -1, -1, 37},           // K
    {-1, -1, -1, 38},           // L
    {-1, -1, -1, 39},           // ;
    {-1, -1, -1, 40},           // '
    {-1, -1, -1, 41},           // `
    {-1, -1, -1, 43},           // '\'
    {-1, -1, -1, 44},           // Z
    {-1, -1, -1, 45},           // X
    {-1, -1, -1, 46},           // C
    {-1, -1, -1, 47},           // V
    {-1, -1, -1, 48},           // B
    {-1, -1, -1, 49},           // N
    {-1, -1, -1, 50},           // M
    {-1, -1, -1, 51},           // ,
    {-1, -1, -1, 52},           // .
    {-1, -1, -1, 53},           // /
    {-1, -1, 150, 55},          // keypad *
    {59, 84, 94, 104},          // F1
    {60, 85, 95, 105},          // F2
    {61, 86, 96, 106},          // F3
    {62, 87, 97, 107},          // F4
    {63, 88, 98, 108},          // F5
    {64, 89, 99, 109},          // F6
    {65, 90, 100, 110},         // F7
    {66, 91, 101, 111},         // F8
    {67, 92, 102, 112},         // F9
    {68, 93, 103, 113},         // F10
    {71, 71, 119, 151},         // Home
    {72, 72, 141, 152},         // Up
    {73, 73, 132, 153},         // PgUp
    {-1, -1, 142, 74},          // keypad -
    {75, 75, 115, 155},         // Left
    {76, -1, 143, -1},          // keypad 5
    {77, 77, 116, 157},         // Right
    {-1, -1, 144, 78},          // keypad +
    {79, 79, 117, 159},         // End
    {80, 80, 145, 160},         // Down
    {81, 81, 118, 161},         // PgDn
    {82, 82, 146, 162},         // Ins
    {83, 83, 147, 163},         // Del
    {133, 135, 137, 139},       // F11
    {134, 136, 138, 140},       // F12
    {-1, -1, 149, 164},         // keypad /
    {-1, -1, -1, 166},          // keypad Enter
};

// The US layout's main block, unshifted and shifted, and its keys.
const char plainChars[] = "1234567890-=qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./";
const char shiftChars[] = "!@#$%^&*()_+QWERTYUIOP{}ASDFGHJKL:\"~|ZXCVBNM<>?";
const PcKey charKeys[] = {
    pcKey1, pcKey2, pcKey3, pcKey4, pcKey5, pcKey6, pcKey7, pcKey8, pcKey9, pcKey0, pcKeyMinus, pcKeyEquals,
    pcKeyQ, pcKeyW, pcKeyE, pcKeyR, pcKeyT, pcKeyY, pcKeyU, pcKeyI, pcKeyO, pcKeyP, pcKeyLeftBracket,
    pcKeyRightBracket,
    pcKeyA, pcKeyS, pcKeyD, pcKeyF, pcKeyG, pcKeyH, pcKeyJ, pcKeyK, pcKeyL, pcKeySemicolon, pcKeyQuote,
    pcKeyBackquote, pcKeyBackslash,
    pcKeyZ, pcKeyX, pcKeyC, pcKeyV, pcKeyB, pcKeyN, pcKeyM, pcKeyComma, pcKeyPeriod, pcKeySlash,
};
static_assert(sizeof plainChars == sizeof shiftChars && sizeof plainChars - 1 == sizeof charKeys / sizeof charKeys[0]);

}  // namespace

int pcKeyCode(PcKey key, int mods) {
  if (key < 0 || key >= pcKeyCount) return -1;
  const Codes& c = codes[key];
  if (mods & pcAlt) return c.alt;
  if (mods & pcCtrl) return c.ctrl;
  if (mods & pcShift) return c.shift;
  return c.plain;
}

PcKey pcKeyOfChar(unsigned char c) {
  if (c < 0x21 || c > 0x7E) return pcKeyNone;
  if (const char* p = strchr(plainChars, c)) return charKeys[p - plainChars];
  if (const char* p = strchr(shiftChars, c)) return charKeys[p - shiftChars];
  return pcKeyNone;
}
