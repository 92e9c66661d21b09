// The key decoder against the independent splitter of keys_model, over many
// random inputs made from a fixed seed out of the pieces sequences are made
// of, so that whole, broken and nested sequences all come up often.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console_keys.h"
#include "keys_model.h"

namespace {

const char* const fragments[] = {
    "\x1b", "\x1b", "\x1b", "[", "O", "]", "P", "X", "^", "_", "\\", "\x07", "\x9c", ";", "0", "1", "2", "3",
    "5", "9", "<", "?", ":", " ", "$", "~", "@", "M", "m", "A", "E", "Z", "a", "q", "u", "[[", "\x1b[", "\x1bO",
    "\x1b]", "\x1bP", "\x1b\x1b", "\x1b[M", "\x1b[<", "\x1b[1;5", "\x1b\\", "\r", "\t", "\b", "\x7f", "\x18",
    "Ж", "ё", "€", "é", "\xd0", "\x80", "\xbf", "\xf0\x9f\x98\x80", "\xed\xa0\x80", "\xc0\xb0", "\xf8", "x",
};
const int fragmentCount = sizeof fragments / sizeof fragments[0];

void randomInput(std::mt19937& rng, std::string& s) {
  s.clear();
  if (rng() % 1000 == 0) {
    // Long enough to meet the bound on a sequence's length.
    const char* starts[] = {"\x1b]", "\x1b[", "\x1bP", "\x1b\x1b["};
    s = starts[rng() % 4];
    s += std::string(keySequenceMax - 6 + rng() % 12, rng() % 2 ? '1' : 'a');
  }
  int parts = static_cast<int>(rng() % 25);
  for (int i = 0; i < parts; i++) {
    if (rng() % 4 == 0) s += static_cast<char>(rng() % 256);
    else if (rng() % 3 == 0) s += std::string(1, '\0');
    else s += fragments[rng() % fragmentCount];
  }
}

TEST(KeyDecoderProperty, NoByteOfASequenceIsSentAndNoKeyIsLost) {
  std::mt19937 rng(1966);
  const int inputs = 300000;
  int failures = 0;
  std::string s;
  for (int i = 0; i < inputs && failures < 5; i++) {
    randomInput(rng, s);
    std::string wrong = checkDecoder(reinterpret_cast<const unsigned char*>(s.data()), s.size(), i % 2 == 1);
    if (!wrong.empty()) {
      ADD_FAILURE() << wrong;
      failures++;
    }
  }
}

// The model itself, on a few inputs whose pieces are plain to see.
TEST(KeyDecoderProperty, ModelSplitsAsExpected) {
  struct Case {
    const char* name;
    std::string bytes;
    bool utf8;
    std::vector<PieceKind> kinds;
  } cases[] = {
      {"text and a key", "a\x1b[Ab", false, {PieceKind::text, PieceKind::sequence, PieceKind::text}},
      {"lone Esc before a control", "\x1b\r", false, {PieceKind::loneEsc, PieceKind::text}},
      {"Esc Esc x", "\x1b\x1bx", false, {PieceKind::loneEsc, PieceKind::sequence}},
      {"rxvt Alt", "\x1b\x1b[A", false, {PieceKind::sequence}},
      {"string cut by Esc", "\x1b]1\x1b[A", false, {PieceKind::cutSequence, PieceKind::sequence}},
      {"mouse", "\x1b[M\x1b\x1b\x1bx", false, {PieceKind::sequence, PieceKind::text}},
      {"UTF-8 character", "Жx", true, {PieceKind::text, PieceKind::text}},
      {"UTF-8 cut", "\xd0x", true, {PieceKind::cutText, PieceKind::text}},
      {"single-byte high bytes", "\xd0\x96", false, {PieceKind::text, PieceKind::text}},
  };
  for (const Case& c : cases) {
    std::vector<PieceKind> got;
    for (const Piece& p : splitKeys(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), c.utf8))
      got.push_back(p.kind);
    EXPECT_TRUE(got == c.kinds) << c.name;
  }
}

}  // namespace
