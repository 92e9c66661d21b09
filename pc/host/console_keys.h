// console_keys.h — what a terminal sends for a key, turned into the key codes
// a DOS program reads.
//   KeyDecoder    the state: a sequence being read, and the codes ready
//   keyFeed       one byte from the terminal
//   keyPut        one code as it stands
//   keyDeadline   when a sequence that has stopped short is given up
//   keyExpire     give up such a sequence (a lone Esc becomes 27)
//   keyFinish     the input has ended: settle what is half read
//   keyReady / keyRoom / keyTake   the codes ready, the room left, take one
//
// A printable key or control code is its own byte (Backspace, which most
// terminals send as DEL, is 8); the cursor, editing and
// function keys arrive as escape sequences (xterm, VT220, Linux console) and
// leave as 0 followed by the PC scan code. Esc counts only when nothing
// follows it within keyEscWaitMs. A sequence that stands for no known key
// (modified keys, Alt with a letter, a sequence cut short) is dropped whole.
// Times are milliseconds on any steady clock.
#pragma once

const int keyEscWaitMs = 100;
const int keyQueueSpace = 512;

struct KeyDecoder {
  int state = 0;             // 0: between keys; else inside a sequence
  char params[16] = {};      // parameter bytes of the sequence so far
  int paramLen = 0;
  bool overlong = false;     // more parameters than params holds: drop it
  long long since = 0;       // when the sequence's Esc came
  unsigned char codes[keyQueueSpace] = {};
  int head = 0, tail = 0;    // codes[tail..head) wait, wrapping
};

// Takes one byte that came at time `now`. Makes at most two codes.
void keyFeed(KeyDecoder* d, unsigned char c, long long now);

// Queues a code as it stands, decoding nothing (input that is no terminal).
void keyPut(KeyDecoder* d, unsigned char code);

// The time at which a sequence that has stopped short is given up, or -1
// when no sequence is being read.
long long keyDeadline(const KeyDecoder* d);

// Gives up a sequence whose deadline has come by `now`: an Esc with nothing
// after it becomes the code 27, anything longer is dropped.
void keyExpire(KeyDecoder* d, long long now);

// The input has ended: a pending lone Esc becomes 27, a partial sequence is
// dropped.
void keyFinish(KeyDecoder* d);

// Codes waiting; room left for more (keyFeed needs 2); the next code or -1.
int keyReady(const KeyDecoder* d);
int keyRoom(const KeyDecoder* d);
int keyTake(KeyDecoder* d);
