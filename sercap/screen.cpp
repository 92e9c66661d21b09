#include "screen.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "console.h"
#include "pc.h"

namespace {

// The row's shape. Each entry is two digits and a blank; a row of 27 entries
// is 81 characters: on the PC's 80-column screen the 27th entry's blank
// wraps to the next row, where the "\r" after it brings the cursor back, so
// the next row overwrites only that blank. On a wider terminal that wrap is
// made by hand (a line break after the 80th column). On a narrower one the
// row would wrap over the lines below, wherever the width cut it, and a lone
// "\r" would bring the next row back over them: there a line break takes the
// place of the blank after the 27th entry, and after every entry that fills
// a line, so that each row begins on a line of its own and no entry is cut
// in two.
const unsigned short rowLngth = 27;
const unsigned short screenCols = 80;
const char hexDigits[] = "0123456789abcdef";
const size_t digitsLen = 2;
constexpr std::string_view entryGap = " ";
constexpr std::string_view pcRowEnd = " \r";
constexpr std::string_view wideRowEnd = "\r\n \r";
// The console's line break, as conPuts("\n") writes it.
constexpr std::string_view lineBreak = "\r\n";
const size_t entryMax = digitsLen + std::max({entryGap.size(), pcRowEnd.size(), wideRowEnd.size(), lineBreak.size()});

// How the rows are cut on the screen of the moment: entries per line on a
// screen narrower than 80 columns (0 on 80 or more), and what follows the
// last entry's digits.
struct RowShape {
  unsigned short perLine = 0;
  std::string_view end = pcRowEnd;
};

RowShape rowShape(unsigned short cols) {
  RowShape r;
  if (cols > 0 && cols < screenCols) {
    // Entries whose digits fit a line, the last one's blank left out.
    unsigned short perLine = static_cast<unsigned short>((cols + entryGap.size()) / (digitsLen + entryGap.size()));
    r.perLine = perLine ? perLine : 1;
    r.end = lineBreak;
  } else if (cols > screenCols) {
    r.end = wideRowEnd;
  }
  return r;
}

// The shape of the row being shown.
RowShape row;

// What is gathered for the console.
char gathered[4096];
size_t gatheredLen = 0;
// The last byte written to the console, for when nothing is gathered (the
// messages before the capture end in a line break).
char lastWritten = '\n';

}  // namespace

namespace {

void writeGathered() {
  if (gatheredLen == 0) return;
  conWrite(gathered, gatheredLen);
  lastWritten = gathered[gatheredLen - 1];
  gatheredLen = 0;
}

// Room for n more bytes in what is gathered: what it holds is written first
// when they would not fit.
void makeRoom(size_t n) {
  if (gatheredLen + n > sizeof gathered) writeGathered();
}

// The cursor is at the start of a row: what was shown last ended in a line
// break or a carriage return.
bool atRowStart() {
  char last = gatheredLen ? gathered[gatheredLen - 1] : lastWritten;
  return last == '\n' || last == '\r';
}

}  // namespace

void screenPut(const char* bytes, size_t n) {
  if (n == 0) return;
  makeRoom(n);
  if (n > sizeof gathered) {
    conWrite(bytes, n);
    lastWritten = bytes[n - 1];
  } else {
    memcpy(gathered + gatheredLen, bytes, n);
    gatheredLen += n;
  }
}

// The entry goes straight into what is gathered: a byte costs the two
// digits and what follows them, no copy.
void screenByte(unsigned char byte, unsigned short* symCnt) {
  if (*symCnt == 0) row = rowShape(bios_screen_cols());
  makeRoom(entryMax);
  unsigned short n = static_cast<unsigned short>(*symCnt + 1);
  *symCnt = n == rowLngth ? 0 : n;
  std::string_view after = n == rowLngth                        ? row.end
                           : row.perLine && n % row.perLine == 0 ? lineBreak
                                                                 : entryGap;
  char* entry = gathered + gatheredLen;
  entry[0] = hexDigits[byte >> 4];
  entry[1] = hexDigits[byte & 0x0F];
  char* end = entry + digitsLen;
  for (char c : after) *end++ = c;
  gatheredLen = static_cast<size_t>(end - gathered);
}

void screenNewRow(unsigned short* symCnt) {
  screenPut(lineBreak.data(), lineBreak.size());
  *symCnt = 0;
}

void screenEndLine() {
  if (!atRowStart() && conIsScreen()) screenPut(lineBreak.data(), lineBreak.size());
}

void screenFlush() {
  writeGathered();
  conFlush();
}
