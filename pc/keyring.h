// keyring.h — the PC's keyboard buffer as the Linux and Windows backends keep
// it: the key codes typed and not yet read, oldest first.
//   KeyRing      the codes waiting
//   ringCount / ringEmpty / ringRoom  how many wait; whether none; how many more fit
//   ringPut / ringTake    one code in; the oldest out
//
// One code is never stored, so that a full ring and an empty one differ. All
// of it is inline: key_hit asks between any two received bytes.
#pragma once

const int keyRingSpace = 512;

struct KeyRing {
  unsigned char codes[keyRingSpace] = {};
  int head = 0, tail = 0;  // codes[tail..head) wait, wrapping
};

inline int ringCount(const KeyRing& r) {
  return r.head == r.tail ? 0 : (r.head - r.tail + keyRingSpace) % keyRingSpace;
}
inline bool ringEmpty(const KeyRing& r) { return r.head == r.tail; }
inline int ringRoom(const KeyRing& r) { return keyRingSpace - 1 - ringCount(r); }

// The caller has made sure there is room.
inline void ringPut(KeyRing& r, unsigned char code) {
  r.codes[r.head] = code;
  r.head = (r.head + 1) % keyRingSpace;
}

// The oldest code, or -1 when none waits.
inline int ringTake(KeyRing& r) {
  if (r.head == r.tail) return -1;
  int code = r.codes[r.tail];
  r.tail = (r.tail + 1) % keyRingSpace;
  return code;
}
