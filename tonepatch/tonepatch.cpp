// tonepatch — writes the tone and timer constants of patchTable into the 40
// data lines of exchsimu.asm in the current directory.
//
// The file is seven header lines, then forty times: any skip lines (a
// comment, an empty line, a line that begins with a space or a tab) and one
// data line. The first "0" after a data line's first "dw" begins its operand;
// the six characters from there get the line's constant. Everything else,
// the lines after the last data line included, is copied as it stands, so a
// second run gives the same file. Lines count whole, whatever their length.
// The old text waits in exchsimu.bak until the new file is complete.
#include <cstdio>
#include <string>

#include "console.h"
#include "messages.h"
#include "rewrite.h"
#include "streams.h"
#include "tonecalc.h"

// Ten signals of four entries, in the order of the data lines: two tone
// frequencies in hertz, then two time values; 0 where a signal has no second
// tone or no time. Signals 6, 7 and 8 are the dial, ringback and busy tones
// of the North American precise tone plan.
const double patchTable[40] = {
    442.0f,  0.0f,   0.0f,    0.0f,     // 1
    458.0f,  0.0f,   895.0f,  3742.0f,  // 2
    442.0f,  0.0f,   268.0f,  415.0f,   // 3
    1400.0f, 0.0f,   1000.0f, 0.0f,     // 4
    2300.0f, 0.0f,   1000.0f, 0.0f,     // 5
    350.0f,  440.0f, 0.0f,    0.0f,     // 6 dial
    440.0f,  480.0f, 1026.0f, 3062.0f,  // 7 ringback
    480.0f,  620.0f, 256.0f,  252.0f,   // 8 busy
    1400.0f, 0.0f,   1000.0f, 0.0f,     // 9, as 4
    2300.0f, 0.0f,   1000.0f, 0.0f,     // 10, as 5
};

// A line longer than one read arrives in pieces: copies the pieces after the
// one in txtLine, which has been written already.
static void copyRest(char* txtLine, FILE* cfSRC, FILE* cfDST) {
  while (dosLineRest(txtLine) && fgets(txtLine, 80, cfSRC)) fputs(txtLine, cfDST);
}

// Copies one whole line; 0 when the input has ended.
static int copyLine(char* txtLine, FILE* cfSRC, FILE* cfDST) {
  if (!fgets(txtLine, 80, cfSRC)) return 0;
  fputs(txtLine, cfDST);
  copyRest(txtLine, cfSRC, cfDST);
  return 1;
}

// Copies skip lines until a data line, whose first piece is left in txtLine,
// unwritten: returns 1. Returns 0, with Err_ReadFile printed and txtLine
// empty, when the input ends first.
int skipToData(char* txtLine, FILE* cfSRC, FILE* cfDST) {
  for (;;) {
    if (!fgets(txtLine, 80, cfSRC)) {
      conPrint(Err_ReadFile, "exchsimu.asm");
      txtLine[0] = 0;
      return 0;
    }
    char first = txtLine[0];
    if (first != ';' && first != ' ' && first != '\n' && first != '\t') return 1;
    fputs(txtLine, cfDST);
    copyRest(txtLine, cfSRC, cfDST);
  }
}

// Writes data line n (1 to 40), whose first piece is in txtLine, with the
// constant of entry n in place of its operand. Returns 0, having written
// nothing, when the line has no "dw", no "0" after it, or fewer than six
// characters from that "0" to the line end: such a line is no data line of
// this file, and the line end must never be overwritten.
static int patchLine(char* txtLine, FILE* cfSRC, FILE* cfDST, int n) {
  // The operand may lie beyond the first piece of a long line.
  std::string line = txtLine;
  while (dosLineRest(txtLine) && fgets(txtLine, 80, cfSRC)) line += txtLine;

  size_t dw = line.find("dw");
  if (dw == std::string::npos) return 0;
  size_t operand = line.find('0', dw);
  if (operand == std::string::npos) return 0;
  size_t end = line.find('\n', operand);
  if (end == std::string::npos) end = line.size();  // the last line of a file without a final line end
  if (end - operand < 6) return 0;

  double value = patchTable[n - 1];
  if ((n - 1) % 4 < 2) calcTone(&line[operand], value);
  else calcCount(&line[operand], value);
  fputs(line.c_str(), cfDST);
  return 1;
}

int main() {
  char inName[128] = "exchsimu.bak";
  char outName[128] = "exchsimu.asm";
  char txtLine[128];

  Rewrite r{outName, inName, nullptr, nullptr};
  if (!rewriteOpen(&r)) return 0;

  // Should the source end within the header, skipToData meets that end and
  // reports it.
  for (int i = 0; i < 7 && copyLine(txtLine, r.in, r.out); i++) {
  }
  for (int n = 1; n <= 40; n++) {
    // A failed data line is not named: the user finds the file as it was.
    if (!skipToData(txtLine, r.in, r.out) || !patchLine(txtLine, r.in, r.out, n)) {
      rewriteRestore(&r);
      return 0;
    }
  }
  // What follows the last data line is the user's text too.
  while (copyLine(txtLine, r.in, r.out)) {
  }
  if (ferror(r.in)) {
    conPrint(Err_ReadFile, "exchsimu.asm");
    rewriteRestore(&r);
    return 0;
  }
  rewriteFinish(&r);
  return 0;
}
