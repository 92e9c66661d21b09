#include "keys.h"

#include "pckeys.h"

namespace {

const unsigned short vkEscape = 0x1B;
const unsigned char escCode = 27;

// The PC's key of a scan code. The keys of the keypad that the enhanced
// keyboard doubled (Enter, /) are told apart by the console's flag; the
// cursor block and the keypad's cursor keys are the same key, as they are
// for a terminal.
PcKey keyOfScan(unsigned short scan, bool enhanced) {
  if (enhanced && scan == 0x1C) return pcKeyPadEnter;
  if (enhanced && scan == 0x35) return pcKeyPadSlash;
  if (scan >= 0x01 && scan <= 0x1C) return static_cast<PcKey>(pcKeyEsc + (scan - 0x01));
  if (scan >= 0x1E && scan <= 0x29) return static_cast<PcKey>(pcKeyA + (scan - 0x1E));
  if (scan >= 0x2B && scan <= 0x35) return static_cast<PcKey>(pcKeyBackslash + (scan - 0x2B));
  if (scan == 0x37) return pcKeyPadStar;
  if (scan >= 0x3B && scan <= 0x44) return static_cast<PcKey>(pcKeyF1 + (scan - 0x3B));
  if (scan >= 0x47 && scan <= 0x53) return static_cast<PcKey>(pcKeyHome + (scan - 0x47));
  if (scan == 0x57) return pcKeyF11;
  if (scan == 0x58) return pcKeyF12;
  return pcKeyNone;
}

}  // namespace

int winKeyCodes(const WinKey* k, unsigned char codes[2]) {
  if (!k->down) return 0;
  bool ctrl = k->controlKeys & (winLeftCtrl | winRightCtrl);
  bool alt = k->controlKeys & (winLeftAlt | winRightAlt);
  int mods = (k->controlKeys & winShift ? pcShift : 0) | (ctrl ? pcCtrl : 0) | (alt ? pcAlt : 0);
  // AltGr types its character; the console reports it as Ctrl and Alt.
  if (k->character != 0 && ctrl && alt) mods = 0;
  PcKey key = keyOfScan(k->scanCode, k->controlKeys & winEnhanced);
  // Alt with a character whose key the console did not say (Wine): the US
  // layout's key of that character.
  if (key == pcKeyNone && (mods & pcAlt)) key = pcKeyOfChar(k->character);
  int code = pcKeyCode(key, mods);
  if (code >= 0 && (k->character == 0 || mods != 0)) {
    codes[0] = 0;
    codes[1] = static_cast<unsigned char>(code);
    return 2;
  }
  if (k->character != 0 && !(mods & pcAlt)) {
    codes[0] = k->character;
    return 1;
  }
  if (k->character == 0 && k->virtualKey == vkEscape) {
    codes[0] = escCode;
    return 1;
  }
  return 0;
}
