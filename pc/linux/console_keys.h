// console_keys.h — what a terminal sends for a key, turned into the key codes
// a DOS program reads.
//   KeyDecoder    the state: a sequence or a character being read, and the codes ready
//   keyText       the terminal types a character set: its characters become CP866 bytes
//   keyTextUtf8   the same for UTF-8
//   keyFeed       one byte from the terminal
//   keyPut        one code as it stands
//   keyDeadline   when a sequence that has stopped short is given up
//   keyExpire     give up such a sequence (a lone Esc becomes 27)
//   keyFinish     the input has ended: decide what is half read
//   keyReady / keyRoom / keyTake   the codes ready, the room left, take one
//
// Text. A printable key or control code is its own byte; Backspace, which
// most terminals send as DEL, is 8, and Ctrl-@ (the terminal's NUL) is 0 3,
// as on the PC. The board's firmware reads code page 866, as a Russian PC
// keyboard gave it: from a terminal of another character set (UTF-8, KOI8-R,
// CP1251 ...) each character becomes its one CP866 byte, and a character that
// code page lacks, or a malformed one, is dropped. A terminal whose set is
// not named (the C locale) has its bytes sent as they are.
//
// Sequences (ECMA-48, as xterm, VTE, rxvt and the Linux console send them):
// ESC [ with parameter bytes (0x30-0x3F) and intermediate bytes (0x20-0x2F)
// up to a final byte (0x40-0x7E); ESC O likewise (ESC O 2 P is Shift+F1);
// ESC ], ESC P, ESC X, ESC ^ and ESC _ with a string up to BEL or ESC \ (or
// the 8-bit ST 0x9C where text is single-byte); ESC [ M and the three raw
// bytes of a mouse report; ESC and one more key (Alt with that key, rxvt's
// Alt also before a cursor key's sequence). A cursor, editing or function key
// leaves as 0 and its PC code, with Shift, Ctrl and Alt as the PC gave them
// (pckeys.h: xterm's modifier parameter, rxvt's $ ^ @ and lower-case forms);
// a sequence that stands for no PC key (a mouse report, a terminal's reply,
// a key with a modifier the PC has no code for) sends nothing at all. A
// control byte where a sequence cannot have one cuts the sequence short: it
// is dropped and the byte is a key. Esc counts only when nothing follows it
// within keyEscWaitMs (or a control byte does: Esc, then that key).
//
// A sequence must end within keyEscWaitMs of its Esc and within
// keySequenceMax bytes, its Esc counted; one that does not is dropped and the
// bytes after it are keys again. Terminals send a whole sequence in one write
// and their unasked replies are far shorter, while a stray Esc ] typed by
// hand must not swallow what is typed after it for more than that moment.
// Times are milliseconds on any steady clock.
#pragma once

#include "charset.h"
#include "keyring.h"

const int keyEscWaitMs = 100;
const int keySequenceMax = 1024;
const int keyQueueSpace = keyRingSpace;

struct KeyDecoder {
  int state = 0;               // 0: between keys; else inside a sequence or a character
  bool converted = false;      // text comes in the terminal's set, to be sent as CP866
  bool utf8 = false;           // that set is UTF-8
  const CharsetTable* table = nullptr;  // its forms of the CP866 bytes; null: none to be had
  bool alt = false;            // an Esc of its own came before the sequence (rxvt's Alt)
  char params[16] = {};        // parameter and intermediate bytes of the sequence so far
  int paramLen = 0;
  bool overlong = false;       // more of them than params holds: no key
  bool notNumber = false;      // some of them are no digit
  int length = 0;              // bytes of the sequence so far, its Esc included
  int left = 0;                // bytes still to come: of a mouse report, of a character
  unsigned char text[4] = {};  // the UTF-8 character being read
  int textLen = 0;
  long long since = 0;         // when the sequence's Esc came
  KeyRing ready;               // the codes ready for key_read
};

// From now on the terminal's text is in `charset` (as termCharset names it)
// and goes out as CP866 bytes. Returns 1, or 0 when the C library cannot
// convert CP866 to it (every character beyond ASCII is then dropped).
int keyText(KeyDecoder* d, const char* charset);
inline int keyTextUtf8(KeyDecoder* d) { return keyText(d, "UTF-8"); }

// Takes one byte that came at time `now`.
void keyFeed(KeyDecoder* d, unsigned char c, long long now);

// Queues a code as it stands, decoding nothing (input that is no terminal).
void keyPut(KeyDecoder* d, unsigned char code);

// The time at which a sequence that has stopped short is given up, or -1
// when there is none to give up (between keys, or inside a character, which
// the next byte completes or cuts short).
long long keyDeadline(const KeyDecoder* d);

// Gives up a sequence whose deadline has come by `now`: an Esc with nothing
// after it becomes the code 27, anything longer is dropped.
void keyExpire(KeyDecoder* d, long long now);

// The input has ended: a pending lone Esc becomes 27, a partial sequence or
// character is dropped.
void keyFinish(KeyDecoder* d);

// Codes waiting; room left for more; the next code or -1. keyRoom sets aside
// the 27s that a half-read Esc may still give, so feeding at most
// keyRoom() / 2 bytes, and then keyExpire or keyFinish, never overfills the
// queue.
inline int keyReady(const KeyDecoder* d) { return ringCount(d->ready); }
int keyRoom(const KeyDecoder* d);
int keyTake(KeyDecoder* d);
