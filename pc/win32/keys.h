// keys.h — a key event of the Windows console as the key codes a DOS program
// reads.
//   WinKey        one key event, as ReadConsoleInput reports it
//   winShift .. winEnhanced   bits of its modifier state (dwControlKeyState)
//   winKeyCodes   the codes it gives: none, one, or 0 and the extended code
//
// The console reports the PC keyboard's own scan codes (wVirtualScanCode),
// so a key is the PC's key of that scan code, and the PC's table of extended
// codes (pckeys.h) tells what it gives with the modifiers held: the cursor,
// editing and function keys, and the Shift, Ctrl and Alt forms the PC has a
// code for (Shift-F1, Ctrl-Left, Alt-X, Shift-Tab), leave as 0 and that
// code. Any other key with a character is that character (in the console's
// input code page, 866 while sercap runs; Ctrl and Alt together are AltGr
// and type the character). Esc is 27 even where the console gives it no
// character (Wine). Shift, Ctrl and Alt alone, the lock keys, and keys the
// PC has no code for give nothing.
//
// Kept free of windows.h so that the table can be checked on any machine.
#pragma once

struct WinKey {
  bool down;                  // bKeyDown: only a key going down gives codes
  unsigned short virtualKey;  // wVirtualKeyCode
  unsigned short scanCode;    // wVirtualScanCode
  unsigned char character;    // uChar.AsciiChar, 0 for none
  unsigned long controlKeys;  // dwControlKeyState
};

const unsigned long winRightAlt = 0x0001, winLeftAlt = 0x0002, winRightCtrl = 0x0004, winLeftCtrl = 0x0008,
                    winShift = 0x0010, winEnhanced = 0x0100;

// Writes the codes of `k` to `codes` and returns how many: 0, 1 or 2.
int winKeyCodes(const WinKey* k, unsigned char codes[2]);
