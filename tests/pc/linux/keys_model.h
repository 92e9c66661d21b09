// keys_model.h — a second account of where a terminal's sequences begin and
// end, written apart from the key decoder, to check the decoder against.
//   Piece          one piece of the input: a key's text, a lone Esc, a sequence
//   splitKeys      cuts the input into pieces, looking ahead as it likes
//   checkDecoder   feeds a decoder piece by piece; says what it did wrong
//
// The rule the two must agree on: a piece of text gives exactly its code (or
// its CP866 byte, or nothing for a character that code page lacks); a lone
// Esc gives 27; a sequence gives nothing or one extended code (0 and a
// code the PC keyboard has); a sequence cut short gives nothing. So no byte
// of any sequence reaches the board and nothing outside one is lost.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class PieceKind { text, cutText, loneEsc, sequence, cutSequence };

struct Piece {
  PieceKind kind;
  size_t begin, end;  // in[begin..end)
};

std::vector<Piece> splitKeys(const unsigned char* in, size_t n, bool utf8);

// "" when the decoder did right with `in` (text as UTF-8 if `utf8`), else
// the first thing it did wrong, with the input in hexadecimal.
std::string checkDecoder(const unsigned char* in, size_t n, bool utf8);
