/*
 * Cuts raw terminal input into pieces and checks the key decoder against them. splitKeys walks the
 * bytes with the whole input in view and hands an Esc to escapePiece, which picks the scanner; a
 * piece starts where the last one ended, so no byte is skipped. checkDecoder feeds a KeyDecoder
 * those pieces, drains it after each one and compares the codes with what the kind of piece
 * allows. A lone Esc is carried as a debt, since its 27 comes only with later bytes or at
 * keyFinish. The iconv handle and the table of known codes are built once and kept.
 */
#include "keys_model.h"

#include <cstdio>
#include <iconv.h>

#include "console_keys.h"
#include "pckeys.h"

namespace {

const unsigned char ESC = 0x1b, BEL = 0x07;

// A borrowed view of the bytes. at() checks no range, so an index must be known to lie below n
// first.
struct Input {
  const unsigned char* p;
  size_t n;
  bool utf8;
  bool has(size_t i) const { return i < n; }
  unsigned char at(size_t i) const { return p[i]; }
};

bool inRange(unsigned char b, int lo, int hi) { return b >= lo && b <= hi; }

// Bytes a UTF-8 character that begins with `b` should have, by its leading
// one bits: 0 bits ASCII, 2..4 a character of that many bytes, anything else
// a byte that begins nothing.
size_t charBytes(unsigned char b) {
  int ones = 0;
  while (ones < 8 && (b & (0x80 >> ones))) ones++;
  if (ones == 0) return 1;
  // 0xD0 (11010000) gives 2 and 0xE2 gives 3. A stray continuation byte such as 0x82 has one
  // leading 1 and counts as a single byte.
  return ones >= 2 && ones <= 4 ? static_cast<size_t>(ones) : 1;
}

// One character's bytes from `i`: its length so far, and whether it is whole.
size_t takeChar(const Input& in, size_t i, bool* whole) {
  // Stops before the first byte that is no continuation, leaving it for the next piece: E2 82 78
  // gives length 2, not whole, and 78 is then read as text.
  size_t want = charBytes(in.at(i)), got = 1;
  while (got < want && in.has(i + got) && (in.at(i + got) & 0xC0) == 0x80) got++;
  *whole = got == want;
  return got;
}

Piece piece(PieceKind k, size_t b, size_t e) { return Piece{k, b, e}; }

// Longer than a sequence may be: it ends, cut, after its keySequenceMax-th byte.
Piece capped(size_t start) { return piece(PieceKind::cutSequence, start, start + keySequenceMax); }

// From `start` (an Esc) a CSI or SS3 whose introducer is at `intro`.
Piece controlSequence(const Input& in, size_t start, size_t intro) {
  bool bracket = in.at(intro) == '[';
  size_t j = intro + 1;
  if (bracket && in.has(j) && in.at(j) == '[') {
    // The Linux console: ESC [ [ and one printable byte.
    if (!in.has(j + 1)) return piece(PieceKind::cutSequence, start, in.n);
    if (inRange(in.at(j + 1), 0x20, 0x7e)) return piece(PieceKind::sequence, start, j + 2);
    // The byte after the second '[' is not printable, so it stays outside and begins the next
    // piece.
    return piece(PieceKind::cutSequence, start, j + 1);
  }
  if (bracket && in.has(j) && in.at(j) == 'M') {
    // X10 mouse: three bytes, whatever they are.
    if (in.has(j + 3)) return piece(PieceKind::sequence, start, j + 4);
    return piece(PieceKind::cutSequence, start, in.n);
  }
  for (;; j++) {
    // j - start is the number of bytes already taken, counting both Escs of an Esc Esc [ form.
    if (j - start >= static_cast<size_t>(keySequenceMax)) return capped(start);
    if (!in.has(j)) return piece(PieceKind::cutSequence, start, in.n);
    unsigned char b = in.at(j);
    if (inRange(b, 0x40, 0x7e)) return piece(PieceKind::sequence, start, j + 1);
    // A byte that can neither continue nor end the sequence is left for the next piece.
    if (!inRange(b, 0x20, 0x3f)) return piece(PieceKind::cutSequence, start, j);
    // '$' ends a sequence only after one or more digits and nothing else: Esc [ 2 3 $ is whole,
    // while Esc [ ? 2 $ goes on to a final byte. Without the test on j, Esc [ $ would pass with no
    // digits.
    if (bracket && b == '$' && j > intro + 1) {
      bool digits = true;
      for (size_t k = intro + 1; k < j; k++) digits = digits && inRange(in.at(k), '0', '9');
      if (digits) return piece(PieceKind::sequence, start, j + 1);
    }
  }
}

// From `start` (an Esc) a string: OSC, DCS, SOS, PM or APC.
Piece stringSequence(const Input& in, size_t start) {
  for (size_t j = start + 2;; j++) {
    if (j - start >= static_cast<size_t>(keySequenceMax)) return capped(start);
    if (!in.has(j)) return piece(PieceKind::cutSequence, start, in.n);
    unsigned char b = in.at(j);
    // In UTF-8 0x9c may be part of a character (D0 9C), so there it does not end the string.
    if (b == BEL || (b == 0x9c && !in.utf8)) return piece(PieceKind::sequence, start, j + 1);
    if (b == ESC) {
      // An Esc that is the last byte allowed is cut off with the string, before looking at what
      // follows it.
      if (j + 1 - start >= static_cast<size_t>(keySequenceMax)) return capped(start);
      if (!in.has(j + 1)) return piece(PieceKind::cutSequence, start, in.n);  // half an ST
      if (in.at(j + 1) == '\\') return piece(PieceKind::sequence, start, j + 2);
      return piece(PieceKind::cutSequence, start, j);  // this Esc begins the next piece
    }
    if (b < 0x20 || b == 0x7f) return piece(PieceKind::cutSequence, start, j);
  }
}

Piece escapePiece(const Input& in, size_t i) {
  if (!in.has(i + 1)) return piece(PieceKind::loneEsc, i, i + 1);
  unsigned char c = in.at(i + 1);
  if (c == ESC) {
    // Two Escs and an introducer are one sequence. Otherwise the first Esc stands alone and the
    // second is judged afresh as the start of the next piece.
    if (in.has(i + 2) && (in.at(i + 2) == '[' || in.at(i + 2) == 'O')) return controlSequence(in, i, i + 2);
    return piece(PieceKind::loneEsc, i, i + 1);
  }
  if (c == '[' || c == 'O') return controlSequence(in, i, i + 1);
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') return stringSequence(in, i);
  // Must come before the test for control bytes, which would split Backspace and Tab from their
  // Esc.
  if (c == 0x7f || c == '\b' || c == '\t') return piece(PieceKind::sequence, i, i + 2);
  // Esc followed by Enter is thus two pieces, giving 27 and then 13.
  if (c < 0x20) return piece(PieceKind::loneEsc, i, i + 1);
  if (c < 0x80 || !in.utf8) return piece(PieceKind::sequence, i, i + 2);
  bool whole;
  size_t len = takeChar(in, i + 1, &whole);
  return piece(whole ? PieceKind::sequence : PieceKind::cutSequence, i, i + 1 + len);
}

// The one CP866 byte of a UTF-8 character, or -1.
int cp866Of(const unsigned char* p, size_t n) {
  static iconv_t cd = iconv_open("CP866", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  // Returns the shared handle to its initial state, so an earlier failed conversion cannot affect
  // this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[8], out[8];
  for (size_t k = 0; k < n; k++) in[k] = static_cast<char>(p[k]);
  char* ip = in;
  char* op = out;
  size_t il = n, ol = sizeof out;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || op - out != 1) return -1;
  return static_cast<unsigned char>(out[0]);
}

// What a piece of text must give, into want[0..); how many.
int textCodes(const Input& in, const Piece& p, int* want) {
  if (p.kind == PieceKind::cutText) return 0;
  unsigned char b = in.at(p.begin);
  // A single high byte in UTF-8 text begins no character; it goes through the conversion too,
  // instead of passing as a code.
  if (p.end - p.begin > 1 || (in.utf8 && b >= 0x80)) {
    want[0] = cp866Of(in.p + p.begin, p.end - p.begin);
    return want[0] < 0 ? 0 : 1;
  }
  // DEL comes out as Backspace, 8. A zero byte gives two codes, 0 and 3.
  want[0] = b == 0x7f ? 8 : b;
  if (b != 0) return 1;
  want[1] = 3;
  return 2;
}

bool pcHasCode(int code) {
  for (int k = 0; k < pcKeyCount; k++)
    for (int m = 0; m < 8; m++)
      if (pcKeyCode(static_cast<PcKey>(k), m) == code) return true;
  return false;
}

std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x ", p[i]);
    s += b;
  }
  return s;
}

std::string show(const int* v, int n) {
  std::string s = "[";
  char b[8];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof b, " %d", v[i]);
    s += b;
  }
  return s + " ]";
}

}  // namespace

std::vector<Piece> splitKeys(const unsigned char* p, size_t n, bool utf8) {
  Input in{p, n, utf8};
  std::vector<Piece> out;
  // A piece holds at least one byte, so n pieces are the most there can be.
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    Piece q;
    if (in.at(i) == ESC) {
      q = escapePiece(in, i);
    } else if (utf8 && in.at(i) >= 0x80) {
      bool whole;
      size_t len = takeChar(in, i, &whole);
      q = piece(whole ? PieceKind::text : PieceKind::cutText, i, i + len);
    } else {
      q = piece(PieceKind::text, i, i + 1);
    }
    out.push_back(q);
    i = q.end;
  }
  return out;
}

std::string checkDecoder(const unsigned char* p, size_t n, bool utf8) {
  static bool known[256];
  static bool ready = false;
  if (!ready) {
    for (int c = 0; c < 256; c++) known[c] = pcHasCode(c);
    ready = true;
  }
  Input in{p, n, utf8};
  KeyDecoder d;
  if (utf8) keyTextUtf8(&d);
  std::vector<Piece> pieces = splitKeys(p, n, utf8);
  int got[keyQueueSpace];
  int count = 0;
  auto fail = [&](const char* what, size_t k) {
    return std::string(what) + " at piece " + std::to_string(k) + ", codes " + show(got, count) + ", input " +
           (utf8 ? "(UTF-8) " : "(single-byte) ") + hex(p, n);
  };
  int owed = 0;  // 27s of lone Escs not yet seen
  for (size_t k = 0; k < pieces.size(); k++) {
    const Piece& q = pieces[k];
    for (size_t i = q.begin; i < q.end; i++) keyFeed(&d, p[i], 0);
    count = 0;
    for (int c; (c = keyTake(&d)) >= 0;) got[count++] = c;
    // Leading 27s pay for earlier lone Escs. For 1b 0d the first piece gives nothing and owes one;
    // the second gives 27 13, of which 27 settles the debt and 13 is compared as text. A 27 beyond
    // the debt stays in the rest and fails the piece.
    int lead = 0;
    while (lead < count && lead < owed && got[lead] == 27) lead++;
    owed -= lead;
    const int* rest = got + lead;
    int restCount = count - lead;
    switch (q.kind) {
      case PieceKind::loneEsc:
        if (restCount != 0) return fail("a lone Esc gave codes", k);
        owed++;
        // Skips the debt check below: several lone Escs may follow one another before a piece of
        // another kind settles them.
        continue;
      case PieceKind::text:
      case PieceKind::cutText: {
        int want[2];
        int wantCount = textCodes(in, q, want);
        if (restCount != wantCount || (wantCount > 0 && rest[0] != want[0]) || (wantCount > 1 && rest[1] != want[1]))
          return fail("text came out wrong", k);
        break;
      }
      case PieceKind::sequence:
        if (restCount != 0 && !(restCount == 2 && rest[0] == 0 && known[rest[1]]))
          return fail("a sequence gave more than a key", k);
        break;
      case PieceKind::cutSequence:
        if (restCount != 0) return fail("a sequence cut short gave codes", k);
        break;
    }
    if (owed) return fail("a lone Esc gave no 27 in time", k);
    // Cut pieces are exempt, as the decoder may still be waiting for the rest of them.
    if ((q.kind == PieceKind::text || q.kind == PieceKind::sequence) && keyDeadline(&d) != -1)
      return fail("the decoder was still inside a sequence after its end", k);
  }
  // With no more input, the decoder must give one 27 for each Esc still owed and nothing for an
  // unfinished sequence.
  keyFinish(&d);
  count = 0;
  for (int c; (c = keyTake(&d)) >= 0;) got[count++] = c;
  bool right = count == owed;
  for (int i = 0; i < count; i++) right = right && got[i] == 27;
  if (!right) return fail("the end gave the wrong codes", pieces.size());
  return "";
}
