// tonepatch — writes the tone and timer constants of patchTable into the 40
// data lines of exchsimu.asm in the current directory.
//
// The file is seven header lines, then forty times: any skip lines (a
// comment, an empty line, a line that begins with a space or a tab) and one
// data line. The first "0" after a data line's first "dw" begins its operand;
// the six characters from there get the line's constant. Everything else,
// the lines after the last data line included, is copied as it stands, so a
// second run gives the same file. Lines count whole, whatever their length,
// and every byte of them is copied as it stands, NUL bytes too.
// The new text takes the file's place only once all of it is on the disk;
// until then exchsimu.asm holds the old text, and exchsimu.bak is a second
// name for it (rewrite.h).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "about.h"
#include "console.h"
#include "filelimit.h"
#include "fsys.h"
#include "intl.h"
#include "messages.h"
#include "rewrite.h"
#include "streams.h"
#include "tonecalc.h"
#include "why.h"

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

// Where the pass is, for the reason a failure gives: the number of the line
// whose first piece was read last, and how many data lines have been met.
static int lineNo = 0;
static int dataLines = 0;

// A line longer than one read arrives in pieces: copies the pieces after the
// one in txtLine (len characters), which has been written already.
static void copyRest(char* txtLine, size_t len, FILE* cfSRC, FILE* cfDST) {
  while (dosLineRest(txtLine, len) && (len = dosGetPiece(txtLine, dosLineLimit, cfSRC)) > 0)
    fwrite(txtLine, 1, len, cfDST);
}

// Copies one whole line, every byte of it as it stands; 0 when the input has
// ended.
static int copyLine(char* txtLine, FILE* cfSRC, FILE* cfDST) {
  size_t len = dosGetPiece(txtLine, dosLineLimit, cfSRC);
  if (len == 0) return 0;
  lineNo++;
  fwrite(txtLine, 1, len, cfDST);
  copyRest(txtLine, len, cfSRC, cfDST);
  return 1;
}

// Copies skip lines until a data line, whose first piece is left in txtLine
// (*len characters), unwritten: returns 1. Returns 0, with Err_ReadFile
// printed and txtLine empty, when the input ends (or cannot be read) first.
int skipToData(char* txtLine, size_t* len, FILE* cfSRC, FILE* cfDST) {
  for (;;) {
    *len = dosGetPiece(txtLine, dosLineLimit, cfSRC);
    if (*len == 0) {
      conPrint(Err_ReadFile, "exchsimu.asm");
      if (ferror(cfSRC)) {
        whyErrno("exchsimu.asm", errno);
      } else {
        char reason[320];
        snprintf(reason, sizeof reason, tr("ends after line %d, with %d of its 40 data lines (the file is as it was)"),
                 lineNo, dataLines);
        why("exchsimu.asm", reason);
      }
      txtLine[0] = 0;
      return 0;
    }
    lineNo++;
    char first = txtLine[0];
    if (first != ';' && first != ' ' && first != '\n' && first != '\t') {
      dataLines++;
      return 1;
    }
    fwrite(txtLine, 1, *len, cfDST);
    copyRest(txtLine, *len, cfSRC, cfDST);
  }
}

// Writes data line n (1 to 40), whose first piece (len characters) is in
// txtLine, with the constant of entry n in place of its operand, piece by
// piece: the operand may lie beyond the first piece, and even begin in one
// piece and end in the next. Returns 0 when the line has no "dw", no "0"
// after it, or fewer than six characters from that "0" to the line end: such
// a line is no data line of this file (and its line end must never be
// overwritten); what was written of it is then dropped with the new file,
// and standard error says which line it is and what it lacks.
static int patchLine(char* txtLine, size_t len, FILE* cfSRC, FILE* cfDST, int n) {
  char literal[6];
  double value = patchTable[n - 1];
  if ((n - 1) % 4 < 2) calcTone(literal, value);
  else calcCount(literal, value);

  enum { seekDw, seekZero, inOperand, patched } state = seekDw;
  int put = 0;      // characters of the literal written so far
  char before = 0;  // the character before, to find a "dw" split between pieces
  for (;;) {
    for (size_t i = 0; i < len && state != patched; i++) {
      char c = txtLine[i];
      if (c == '\n') break;
      if (state == seekDw) {
        if (before == 'd' && c == 'w') state = seekZero;
        before = c;
      } else if (state == seekZero && c == '0') {
        state = inOperand;
      }
      if (state == inOperand) {
        txtLine[i] = literal[put++];
        if (put == 6) state = patched;
      }
    }
    if (state != patched && memchr(txtLine, '\n', len)) break;
    fwrite(txtLine, 1, len, cfDST);
    // The line ends with this piece, or the input with the line.
    if (!dosLineRest(txtLine, len) || (len = dosGetPiece(txtLine, dosLineLimit, cfSRC)) == 0) break;
  }
  if (state == patched) return 1;
  const char* lacks = state == seekDw     ? N_("no \"dw\" in lower case, which its operand must follow")
                      : state == seekZero ? N_("no operand: no 0 after its \"dw\"")
                                          : N_("its operand ends before its sixth character, at the line's end");
  char reason[400];
  snprintf(reason, sizeof reason, tr("line %d, data line %d of 40: %s (the file is as it was)"), lineNo, n, tr(lacks));
  why("exchsimu.asm", reason);
  return 0;
}

// The short help of --help; tonepatch itself takes no arguments.
static void Help() {
  fputs("usage: tonepatch\n"
        "Writes the tone and timer constants of its table into the 40 data lines of\n"
        "exchsimu.asm in the current folder, and prints O.K.; exchsimu.asm keeps its\n"
        "old text until the new one is on the disk. Any argument but a lone --help or\n"
        "--version is ignored.\n",
        stdout);
}

int main(int argc, char** argv) {
  // No file of the user's may become standard output or error.
  if (!fsStandardStreams()) return 1;
  whyProgram(argv[0]);
  int status = 0;
  if (aboutAsked(argc, argv, PROGRAM_NAME, Help, &status)) return status;
  fileLimitIsError();
  char inName[128] = "exchsimu.bak";
  char outName[128] = "exchsimu.asm";
  char txtLine[128];
  size_t len = 0;

  Rewrite r{};
  r.fileName = outName;
  r.bakName = inName;
  // A run that did not patch the file ends with status 1, so that a script
  // can tell it from success (the DOS tool ended every run with 0).
  if (!rewriteOpen(&r)) return whyStatus(1, nullptr);

  // Should the source end within the header, skipToData meets that end and
  // reports it.
  for (int i = 0; i < 7 && copyLine(txtLine, r.in, r.out); i++) {
  }
  for (int n = 1; n <= 40; n++) {
    // Standard output stays the DOS tool's, which said nothing of a failed
    // data line; patchLine says on standard error which it is.
    if (!skipToData(txtLine, &len, r.in, r.out) || !patchLine(txtLine, len, r.in, r.out, n)) {
      rewriteDrop(&r);
      return whyStatus(1, nullptr);
    }
  }
  // What follows the last data line is the user's text too.
  while (copyLine(txtLine, r.in, r.out)) {
  }
  if (ferror(r.in)) {
    conPrint(Err_ReadFile, "exchsimu.asm");
    whyErrno("exchsimu.asm", errno);
    rewriteDrop(&r);
    return whyStatus(1, nullptr);
  }
  return whyStatus(rewriteFinish(&r, "\nO.K.") ? 0 : 1, N_("exchsimu.asm is rewritten all the same; only the message was lost"));
}
