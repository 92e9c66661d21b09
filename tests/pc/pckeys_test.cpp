// The PC keyboard's extended codes for the keys that no terminal sequence
// reaches (a Windows console backend's virtual keys do), and the US layout
// behind Alt with a character. The terminal's forms are in console_keys_test.
#include <gtest/gtest.h>

#include "pckeys.h"

namespace {

TEST(PcKeys, CodesOfTheEnhancedKeyboard) {
  struct Case {
    const char* name;
    PcKey key;
    int mods;
    int code;
  } cases[] = {
      {"Alt+Esc", pcKeyEsc, pcAlt, 1},
      {"Ctrl+2", pcKey2, pcCtrl, 3},
      {"Alt+Enter", pcKeyEnter, pcAlt, 28},
      {"Ctrl+Tab", pcKeyTab, pcCtrl, 148},
      {"Alt+Tab", pcKeyTab, pcAlt, 165},
      {"Alt+]", pcKeyRightBracket, pcAlt, 27},
      {"Alt+\\", pcKeyBackslash, pcAlt, 43},
      {"Alt+keypad *", pcKeyPadStar, pcAlt, 55},
      {"Ctrl+keypad *", pcKeyPadStar, pcCtrl, 150},
      {"Alt+keypad -", pcKeyPadMinus, pcAlt, 74},
      {"Ctrl+keypad +", pcKeyPadPlus, pcCtrl, 144},
      {"Ctrl+keypad /", pcKeyPadSlash, pcCtrl, 149},
      {"Alt+keypad Enter", pcKeyPadEnter, pcAlt, 166},
      {"Tab alone is its byte", pcKeyTab, 0, -1},
      {"Ctrl+Enter is its byte", pcKeyEnter, pcCtrl, -1},
      {"Ctrl+A is its byte", pcKeyA, pcCtrl, -1},
      {"Alt counts before Ctrl", pcKeyF1, pcAlt | pcCtrl | pcShift, 104},
      {"Ctrl counts before Shift", pcKeyF12, pcCtrl | pcShift, 138},
      {"no key", pcKeyNone, 0, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(pcKeyCode(c.key, c.mods), c.code) << c.name;
}

TEST(PcKeys, KeyOfACharacter) {
  struct Case {
    unsigned char c;
    PcKey key;
  } cases[] = {
      {'a', pcKeyA}, {'A', pcKeyA}, {'m', pcKeyM}, {'1', pcKey1}, {'!', pcKey1}, {')', pcKey0},
      {'_', pcKeyMinus}, {'+', pcKeyEquals}, {'{', pcKeyLeftBracket}, {'"', pcKeyQuote},
      {'~', pcKeyBackquote}, {'|', pcKeyBackslash}, {'?', pcKeySlash},
      {' ', pcKeyNone}, {0x7f, pcKeyNone}, {0, pcKeyNone}, {0xe9, pcKeyNone},
  };
  for (const auto& c : cases) EXPECT_EQ(pcKeyOfChar(c.c), c.key) << static_cast<int>(c.c);
}

}  // namespace
