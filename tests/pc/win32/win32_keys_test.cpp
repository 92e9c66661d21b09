// The Windows console's key events as the codes a DOS program reads: one
// table of what ReadConsoleInput reports (as Windows and as Wine in a
// terminal report it) and the codes that must come of it.
#include <gtest/gtest.h>

#include <string>

#include "keys.h"

namespace {

// Runs a table of console key events through winKeyCodes and compares the bytes it stores with
// those a DOS program should read. Each row is sent twice, first as a press, which must give the
// row's codes, then as a release with the same fields, which must give nothing. Rows share no
// state, so their order is free, and a mismatch is reported under the row's name while the loop
// goes on.
struct Row {
  const char* name;
  unsigned short vk, scan;
  // Zero where the event carries no character, as for F1; the code must then come from the key and
  // the modifiers.
  unsigned char ch;
  unsigned long ctrl;
  // A std::string because extended codes begin with a NUL, which would end a C string at once.
  std::string codes;
};

// AltGr arrives as left Ctrl plus right Alt, so '@' with both bits set must stay a character,
// while 'x' with left Alt alone becomes an extended code.
const unsigned long shift = winShift, leftCtrl = winLeftCtrl, leftAlt = winLeftAlt, altGr = winLeftCtrl | winRightAlt,
                    enhanced = winEnhanced;
const std::string none = "";
// Builds the two-byte form, NUL then code: ext(0x3B) is the bytes 00 3B. The counted constructor
// is needed, since a "\0" literal would convert to an empty string.
std::string ext(unsigned char code) { return std::string(1, '\0') + static_cast<char>(code); }

TEST(Win32Keys, CodesOfKeyEvents) {
  const Row rows[] = {
      {"a", 0x41, 0x1E, 'a', 0, "a"},
      {"A with Shift", 0x41, 0x1E, 'A', shift, "A"},
      {"Enter", 0x0D, 0x1C, 13, 0, "\r"},
      {"Backspace", 0x08, 0x0E, 8, 0, "\b"},
      {"Tab", 0x09, 0x0F, 9, 0, "\t"},
      {"Shift-Tab", 0x09, 0x0F, 9, shift, ext(0x0F)},
      {"Ctrl-Z", 0x5A, 0x2C, 26, leftCtrl, "\x1a"},
      {"Ctrl-S", 0x53, 0x1F, 19, leftCtrl, "\x13"},
      {"a Cyrillic letter in code page 866", 0xC6, 0x27, 0x86, 0, "\x86"},
      {"AltGr with a character", 0x51, 0x10, '@', altGr, "@"},
      {"digit 8 of the keypad, NumLock on", 0x68, 0x48, '8', 0, "8"},
      {"Esc as Windows gives it", 0x1B, 0x01, 27, 0, "\x1b"},
      {"Esc as Wine gives it, without a character", 0x1B, 0x01, 0, 0, "\x1b"},
      {"F1", 0x70, 0x3B, 0, 0, ext(0x3B)},
      {"F10", 0x79, 0x44, 0, 0, ext(0x44)},
      {"F11", 0x7A, 0x57, 0, 0, ext(0x85)},
      {"F12", 0x7B, 0x58, 0, 0, ext(0x86)},
      {"Home", 0x24, 0x47, 0, 0, ext(0x47)},
      {"Up", 0x26, 0x48, 0, 0, ext(0x48)},
      {"PgUp", 0x21, 0x49, 0, 0, ext(0x49)},
      {"Left", 0x25, 0x4B, 0, 0, ext(0x4B)},
      {"Right", 0x27, 0x4D, 0, 0, ext(0x4D)},
      {"End", 0x23, 0x4F, 0, 0, ext(0x4F)},
      {"Down", 0x28, 0x50, 0, 0, ext(0x50)},
      {"PgDn", 0x22, 0x51, 0, 0, ext(0x51)},
      {"Ins", 0x2D, 0x52, 0, 0, ext(0x52)},
      {"Del", 0x2E, 0x53, 0, 0, ext(0x53)},
      {"Shift alone", 0x10, 0x2A, 0, shift, none},
      {"Ctrl alone", 0x11, 0x1D, 0, leftCtrl, none},
      {"Alt alone", 0x12, 0x38, 0, leftAlt, none},
      {"CapsLock", 0x14, 0x3A, 0, 0, none},
      {"NumLock", 0x90, 0x45, 0, 0, none},
      {"the Windows key", 0x5B, 0x5B, 0, 0, none},
      {"a key Wine does not know", 0, 0, 0, 0, none},
      {"the grey Up", 0x26, 0x48, 0, enhanced, ext(0x48)},
      // The modified keys, by the PC's table.
      {"Shift-F1", 0x70, 0x3B, 0, shift, ext(84)},
      {"Ctrl-F1", 0x70, 0x3B, 0, leftCtrl, ext(94)},
      {"Alt-F1", 0x70, 0x3B, 0, leftAlt, ext(104)},
      {"Shift-F12", 0x7B, 0x58, 0, shift, ext(136)},
      {"Shift-Up is Up", 0x26, 0x48, 0, shift, ext(72)},
      {"Ctrl-Left", 0x25, 0x4B, 0, leftCtrl, ext(115)},
      {"Alt-Up", 0x26, 0x48, 0, leftAlt, ext(152)},
      {"Alt-X", 0x58, 0x2D, 'x', leftAlt, ext(45)},
      {"Alt-1", 0x31, 0x02, '1', leftAlt, ext(120)},
      {"Alt-Enter", 0x0D, 0x1C, 13, leftAlt, ext(28)},
      {"Ctrl-Tab", 0x09, 0x0F, 9, leftCtrl, ext(148)},
      {"Ctrl-2, the NUL key", 0x32, 0x03, 0, leftCtrl, ext(3)},
      {"Ctrl-Enter is a character", 0x0D, 0x1C, 10, leftCtrl, "\n"},
      {"Ctrl-Backspace is a character", 0x08, 0x0E, 0x7F, leftCtrl, "\x7f"},
      {"Enter of the keypad", 0x0D, 0x1C, 13, enhanced, "\r"},
      {"Alt with Enter of the keypad", 0x0D, 0x1C, 13, leftAlt | enhanced, ext(166)},
      {"Alt with a letter whose key Wine does not say", 0, 0, 'q', leftAlt, ext(16)},
      {"Alt with Space", 0x20, 0x39, ' ', leftAlt, none},
  };
  for (const Row& r : rows) {
    WinKey down{true, r.vk, r.scan, r.ch, r.ctrl};
    // Two bytes hold the longest expected result. No row expects 0xEE, so a byte counted but never
    // stored shows up as a mismatch.
    unsigned char codes[2] = {0xEE, 0xEE};
    int n = winKeyCodes(&down, codes);
    // The length comes from n, not from a terminator, so the leading NUL is compared too; n must
    // stay within 0 to 2.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(codes), static_cast<size_t>(n)), r.codes) << r.name;
    WinKey up{false, r.vk, r.scan, r.ch, r.ctrl};
    // Just the count is checked here, as the buffer may still hold the press's codes.
    EXPECT_EQ(winKeyCodes(&up, codes), 0) << r.name << ", released";
  }
}

}  // namespace
