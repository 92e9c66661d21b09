// cp866lit — a C++ source whose narrow literals are code page 866, made at
// build time from the UTF-8 source the developers edit.
//
//   cp866lit IN OUT
//
// Writes OUT: a #line directive naming IN (so the compiler's messages and the
// debugger point at the real file), then IN with every non-ASCII character of
// an ordinary string or character literal ("...", '...') written as the octal
// escape of its code page 866 byte. Everything else is copied byte for byte:
// comments stay UTF-8, as do u8, u, U and L literals, whose character set the
// language fixes. The result is plain ASCII wherever a compiler looks at the
// bytes, so every compiler takes it with no character-set option, and the
// literals stay literals: the format checks see them.
//
// A character with no code page 866 form in a literal, malformed UTF-8 in a
// literal, or a non-ASCII character in a raw string literal (which has no
// escapes) is an error: "IN:LINE: ..." on standard error, no OUT, status 1.
// Status 2: a bad command line, or IN cannot be read or OUT written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>

#include "readall.h"

namespace {

const char* inName;

int lineOf(const std::string& text, size_t at) {
  int line = 1;
  for (size_t i = 0; i < at && i < text.size(); i++)
    if (text[i] == '\n') line++;
  return line;
}

bool fail(const std::string& text, size_t at, const char* what) {
  fprintf(stderr, "%s:%d: %s\n", inName, lineOf(text, at), what);
  return false;
}

bool isWordChar(unsigned char c) { return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the UTF-8 sequence that lead byte c begins; 0 if c begins none.
size_t utf8Length(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The code page 866 byte of the UTF-8 character at text[at], of length n.
bool cp866Byte(iconv_t cd, const std::string& text, size_t at, size_t n, unsigned char* byte) {
  std::string in = text.substr(at, n);
  char* ip = in.data();
  size_t il = in.size();
  char out[8];
  char* op = out;
  size_t ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || op - out != 1) return false;
  *byte = static_cast<unsigned char>(out[0]);
  return true;
}

// Copies the ordinary literal that begins with the quote at text[at] to out,
// non-ASCII characters as octal escapes; returns the position after it. A
// literal the line ends in unclosed ends there (the compiler will say so).
bool copyLiteral(iconv_t cd, const std::string& text, size_t* at, std::string* out) {
  char quote = text[*at];
  size_t i = *at;
  *out += text[i++];
  while (i < text.size() && text[i] != quote && text[i] != '\n') {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' && i + 1 < text.size()) {
      *out += text.substr(i, 2);
      i += 2;
    } else if (c < 0x80) {
      *out += text[i++];
    } else {
      size_t n = utf8Length(c);
      if (n == 0 || i + n > text.size()) return fail(text, i, "malformed UTF-8 in a literal");
      unsigned char byte;
      if (!cp866Byte(cd, text, i, n, &byte))
        return fail(text, i, ("the character \"" + text.substr(i, n) + "\" of a literal has no code page 866 form").c_str());
      char esc[8];
      snprintf(esc, sizeof esc, "\\%03o", byte);
      *out += esc;
      i += n;
    }
  }
  if (i < text.size() && text[i] == quote) *out += text[i++];
  *at = i;
  return true;
}

// Copies the raw string literal whose opening quote is at text[at]; it must
// be ASCII.
bool copyRaw(const std::string& text, size_t* at, std::string* out) {
  size_t open = text.find('(', *at);
  if (open == std::string::npos) return fail(text, *at, "a raw string literal without its '('");
  std::string close = ")" + text.substr(*at + 1, open - *at - 1) + "\"";
  size_t end = text.find(close, open);
  if (end == std::string::npos) return fail(text, *at, "a raw string literal that does not end");
  end += close.size();
  for (size_t i = *at; i < end; i++)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return fail(text, i, "non-ASCII in a raw string literal, which cannot hold escapes");
  *out += text.substr(*at, end - *at);
  *at = end;
  return true;
}

bool convert(iconv_t cd, const std::string& text, std::string* out) {
  size_t i = 0;
  std::string word;  // the identifier or number just before, in code
  while (i < text.size()) {
    char c = text[i];
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
      size_t end;
      if (text[i + 1] == '/') {
        end = i + 2;
        while (end < text.size() && !(text[end] == '\n' && text[end - 1] != '\\')) end++;
      } else {
        end = text.find("*/", i + 2);
        end = end == std::string::npos ? text.size() : end + 2;
      }
      *out += text.substr(i, end - i);
      i = end;
      word.clear();
    } else if (c == '"' || c == '\'') {
      bool number = !word.empty() && word[0] >= '0' && word[0] <= '9';
      if (c == '\'' && number) {  // a digit separator: 1'000
        *out += text[i++];
        word += c;
        continue;
      }
      bool raw = c == '"' && !word.empty() && word.back() == 'R' &&
                 (word == "R" || word == "LR" || word == "uR" || word == "UR" || word == "u8R");
      bool prefixed = word == "L" || word == "u" || word == "U" || word == "u8";
      bool ok;
      if (raw) {
        ok = copyRaw(text, &i, out);
      } else if (prefixed) {
        // Not code page 866 by definition: copied as it stands.
        size_t at = i + 1;
        while (at < text.size() && text[at] != c && text[at] != '\n') at += text[at] == '\\' ? 2 : 1;
        if (at < text.size() && text[at] == c) at++;
        if (at > text.size()) at = text.size();
        *out += text.substr(i, at - i);
        i = at;
        ok = true;
      } else {
        ok = copyLiteral(cd, text, &i, out);
      }
      if (!ok) return false;
      word.clear();
    } else {
      if (isWordChar(static_cast<unsigned char>(c))) word += c;
      else word.clear();
      *out += text[i++];
    }
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    fputs("usage: cp866lit IN OUT\n", stderr);
    return 2;
  }
  inName = argv[1];
  std::string text;
  if (!readAll(inName, &text)) {
    fprintf(stderr, "cp866lit: cannot read %s: %s\n", inName, strerror(errno));
    return 2;
  }
  iconv_t cd = iconv_open("CP866", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    fputs("cp866lit: this C library's iconv has no CP866\n", stderr);
    return 2;
  }
  std::string out = "#line 1 \"";
  for (const char* p = inName; *p; p++) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  out += "\"\n";
  bool ok = convert(cd, text, &out);
  iconv_close(cd);
  if (!ok) return 1;

  // Whole or not at all: a build stopped half-way must not find a half file
  // that looks newer than its source.
  std::string tmp = std::string(argv[2]) + ".new";
  FILE* f = fopen(tmp.c_str(), "wb");
  bool written = f && fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f && fclose(f) != 0) written = false;
  if (!written || rename(tmp.c_str(), argv[2]) != 0) {
    fprintf(stderr, "cp866lit: cannot write %s: %s\n", argv[2], strerror(errno));
    remove(tmp.c_str());
    return 2;
  }
  return 0;
}
