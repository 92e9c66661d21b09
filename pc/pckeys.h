// pckeys.h — the extended codes of the PC keyboard: what a DOS program reads
// after the 0 for a key pressed with Shift, Ctrl or Alt, whatever machine
// the key was really typed on (a terminal's escape sequences, a Windows
// console's virtual keys).
//   PcKey                      the keys that give an extended code with some modifier
//   pcShift / pcCtrl / pcAlt   the modifiers held, as bits
//   pcKeyCode                  the extended code of a key with its modifiers
//   pcKeyOfChar                the key that types a character on the US layout
//
// The codes are those the BIOS of the enhanced (101/102-key) keyboard gives,
// which DOS hands on as 0 and then the code: F1 59, Shift+F1 84, Ctrl+F1 94,
// Alt+F1 104, Ctrl+Left 115, Alt+Up 152, Alt+A 30, Alt+1 120, Shift+Tab 15,
// Ctrl+2 3. A key the PC gives an ordinary character for (Tab, Ctrl+Enter,
// Alt+Space) or nothing at all has no extended code here.
#pragma once

enum PcKey : int {
  pcKeyEsc, pcKey1, pcKey2, pcKey3, pcKey4, pcKey5, pcKey6, pcKey7, pcKey8, pcKey9, pcKey0,
  pcKeyMinus, pcKeyEquals, pcKeyBackspace, pcKeyTab,
  pcKeyQ, pcKeyW, pcKeyE, pcKeyR, pcKeyT, pcKeyY, pcKeyU, pcKeyI, pcKeyO, pcKeyP,
  pcKeyLeftBracket, pcKeyRightBracket, pcKeyEnter,
  pcKeyA, pcKeyS, pcKeyD, pcKeyF, pcKeyG, pcKeyH, pcKeyJ, pcKeyK, pcKeyL,
  pcKeySemicolon, pcKeyQuote, pcKeyBackquote, pcKeyBackslash,
  pcKeyZ, pcKeyX, pcKeyC, pcKeyV, pcKeyB, pcKeyN, pcKeyM, pcKeyComma, pcKeyPeriod, pcKeySlash,
  pcKeyPadStar,
  pcKeyF1, pcKeyF2, pcKeyF3, pcKeyF4, pcKeyF5, pcKeyF6, pcKeyF7, pcKeyF8, pcKeyF9, pcKeyF10,
  // The cursor block and the keypad's 5 with Num Lock off; the cursor keys
  // are the grey ones, whose Alt forms the keypad's digit keys lack.
  pcKeyHome, pcKeyUp, pcKeyPgUp, pcKeyPadMinus, pcKeyLeft, pcKeyCenter, pcKeyRight, pcKeyPadPlus,
  pcKeyEnd, pcKeyDown, pcKeyPgDn, pcKeyIns, pcKeyDel,
  pcKeyF11, pcKeyF12, pcKeyPadSlash, pcKeyPadEnter,
  pcKeyCount,
  pcKeyNone = -1
};

const int pcShift = 1, pcCtrl = 2, pcAlt = 4;

// The extended code (1..166) that `key` gives with the modifiers `mods`
// held, or -1 when it gives none. With several modifiers the BIOS takes Alt
// before Ctrl and Ctrl before Shift (Ctrl+Shift+F1 is Ctrl+F1); Shift does
// not change the grey cursor keys (Shift+Up is Up).
int pcKeyCode(PcKey key, int mods);

// The key that types the printable ASCII character `c` (0x21..0x7E) on the US
// layout, with or without Shift ('a', 'A' and the key A; '!' and the key 1),
// or pcKeyNone.
PcKey pcKeyOfChar(unsigned char c);
