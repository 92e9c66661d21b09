#include "console_keys.h"

namespace {

enum : int { between = 0, afterEsc, csi, csiLinux, ss3 };

const unsigned char escCode = 27;
// Most terminals send DEL for the Backspace key; DOS reads Backspace as 8.
const unsigned char delCode = 0x7F, backspaceCode = 8;

// PC scan codes of the keys a terminal sends as sequences.
const unsigned char scanHome = 0x47, scanUp = 0x48, scanPgUp = 0x49, scanLeft = 0x4B, scanRight = 0x4D,
                    scanEnd = 0x4F, scanDown = 0x50, scanPgDn = 0x51, scanIns = 0x52, scanDel = 0x53;
const unsigned char scanF1 = 0x3B, scanF11 = 0x85, scanF12 = 0x86, scanBackTab = 0x0F;

void put(KeyDecoder* d, unsigned char code) {
  d->codes[d->head] = code;
  d->head = (d->head + 1) % keyQueueSpace;
}

void putExtended(KeyDecoder* d, unsigned char scan) {
  put(d, 0);
  put(d, scan);
}

void reset(KeyDecoder* d) {
  d->state = between;
  d->paramLen = 0;
  d->overlong = false;
}

// The key of a final letter after ESC [ or ESC O with no parameters; 0 if none.
unsigned char letterKey(unsigned char c) {
  switch (c) {
    case 'A': return scanUp;
    case 'B': return scanDown;
    case 'C': return scanRight;
    case 'D': return scanLeft;
    case 'H': return scanHome;
    case 'F': return scanEnd;
    case 'P': return scanF1;
    case 'Q': return scanF1 + 1;
    case 'R': return scanF1 + 2;
    case 'S': return scanF1 + 3;
    case 'Z': return scanBackTab;
    default: return 0;
  }
}

// The key of ESC [ n ~ (VT220, xterm, Linux console, rxvt); 0 if none.
unsigned char tildeKey(int n) {
  switch (n) {
    case 1: case 7: return scanHome;
    case 2: return scanIns;
    case 3: return scanDel;
    case 4: case 8: return scanEnd;
    case 5: return scanPgUp;
    case 6: return scanPgDn;
    case 11: case 12: case 13: case 14: case 15: return static_cast<unsigned char>(scanF1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<unsigned char>(scanF1 + 5 + n - 17);
    case 23: return scanF11;
    case 24: return scanF12;
    default: return 0;
  }
}

// A whole CSI sequence has come, ending in `final`: its key, or nothing.
void endCsi(KeyDecoder* d, unsigned char final) {
  unsigned char scan = 0;
  if (!d->overlong) {
    if (d->paramLen == 0) {
      scan = letterKey(final);
    } else if (final == '~') {
      int n = 0;
      bool digits = d->paramLen <= 2;
      for (int i = 0; i < d->paramLen && digits; i++) {
        if (d->params[i] < '0' || d->params[i] > '9') digits = false;
        else n = n * 10 + (d->params[i] - '0');
      }
      if (digits) scan = tildeKey(n);
    }
  }
  reset(d);
  if (scan) putExtended(d, scan);
}

void startEsc(KeyDecoder* d, long long now) {
  reset(d);
  d->state = afterEsc;
  d->since = now;
}

// A byte that cannot go on a sequence: the sequence is dropped and the byte
// is taken as the start of what follows.
void breakOff(KeyDecoder* d, unsigned char c, long long now) {
  reset(d);
  keyFeed(d, c, now);
}

}  // namespace

void keyFeed(KeyDecoder* d, unsigned char c, long long now) {
  switch (d->state) {
    case between:
      if (c == escCode) startEsc(d, now);
      else put(d, c == delCode ? backspaceCode : c);
      return;
    case afterEsc:
      if (c == '[') d->state = csi;
      else if (c == 'O') d->state = ss3;
      else if (c == escCode) {
        // The first Esc had nothing after it: a key of its own.
        put(d, escCode);
        startEsc(d, now);
      } else if (c < 0x20 || c >= 0x7F) {
        put(d, escCode);
        reset(d);
        keyFeed(d, c, now);
      } else {
        reset(d);  // Alt with a key: no DOS code to give
      }
      return;
    case ss3: {
      if (c < 0x20 || c >= 0x7F) return breakOff(d, c, now);
      unsigned char scan = letterKey(c);
      reset(d);
      if (scan) putExtended(d, scan);
      return;
    }
    case csiLinux: {
      // ESC [ [ A .. E: F1 .. F5 on the Linux console.
      if (c < 0x20 || c >= 0x7F) return breakOff(d, c, now);
      reset(d);
      if (c >= 'A' && c <= 'E') putExtended(d, static_cast<unsigned char>(scanF1 + c - 'A'));
      return;
    }
    case csi:
      if (c == '[' && d->paramLen == 0) {
        d->state = csiLinux;
      } else if (c >= 0x20 && c <= 0x3F) {
        if (d->paramLen < static_cast<int>(sizeof d->params)) d->params[d->paramLen++] = static_cast<char>(c);
        else d->overlong = true;
      } else if (c >= 0x40 && c <= 0x7E) {
        endCsi(d, c);
      } else {
        breakOff(d, c, now);
      }
      return;
  }
}

void keyPut(KeyDecoder* d, unsigned char code) { put(d, code); }

long long keyDeadline(const KeyDecoder* d) { return d->state == between ? -1 : d->since + keyEscWaitMs; }

void keyExpire(KeyDecoder* d, long long now) {
  if (d->state != between && now >= d->since + keyEscWaitMs) keyFinish(d);
}

void keyFinish(KeyDecoder* d) {
  if (d->state == afterEsc) put(d, escCode);
  reset(d);
}

int keyReady(const KeyDecoder* d) { return (d->head - d->tail + keyQueueSpace) % keyQueueSpace; }

int keyRoom(const KeyDecoder* d) { return keyQueueSpace - 1 - keyReady(d); }

int keyTake(KeyDecoder* d) {
  if (d->head == d->tail) return -1;
  int code = d->codes[d->tail];
  d->tail = (d->tail + 1) % keyQueueSpace;
  return code;
}
