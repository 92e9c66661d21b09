// relgen — regenerates the timer-1 reload table and MIDLE_TIME at the end of
// relgen.asm in the current directory.
//
// The header (every line before the first one that begins with a space or a
// tab) is kept as it is; everything from that line on is replaced by 32 lines
// of "\t\tdb\t" and eight reload values, and the line "MIDLE_TIME\tequ\t<n>".
// The new text takes the file's place only once all of it is on the disk;
// until then relgen.asm holds the old text, and relgen.bak is a second name
// for it (rewrite.h).
#include <cerrno>
#include <cmath>
#include <cstring>

#include "about.h"
#include "console.h"
#include "filelimit.h"
#include "fsys.h"
#include "intl.h"
#include "messages.h"
#include "numtext.h"
#include "rewrite.h"
#include "streams.h"
#include "why.h"

// Entry 0 of the table holds maxTL1; 256 equal steps lead down to minTL1.
unsigned char maxTL1 = 250;
unsigned char minTL1 = 181;

const float tableScale = 256.0f;
const float roundUpAt = 0.5f;

// Copies header lines from cfSRC to cfDST until a line that begins with a
// space or a tab, whose first piece is left in txtLine, unwritten: returns 1.
// A header line longer than one read is copied whole, and every byte of it,
// a NUL byte too, as it stands. Returns 0, with Err_ReadFile printed and
// txtLine empty, when the input ends (or cannot be read) first.
int skipComment(char* txtLine, FILE* cfSRC, FILE* cfDST) {
  for (;;) {
    size_t len = dosGetPiece(txtLine, dosLineLimit, cfSRC);
    if (len == 0) {
      conPrint(Err_ReadFile, "relgen.asm");
      if (ferror(cfSRC)) whyErrno("relgen.asm", errno);
      else why("relgen.asm", "no line begins with a space or a tab: no table to replace (the file is as it was)");
      txtLine[0] = 0;
      return 0;
    }
    if (txtLine[0] == ' ' || txtLine[0] == '\t') return 1;
    fwrite(txtLine, 1, len, cfDST);
    while (dosLineRest(txtLine, len) && (len = dosGetPiece(txtLine, dosLineLimit, cfSRC)) > 0)
      fwrite(txtLine, 1, len, cfDST);
  }
}

// Puts `text` at `at`; returns where it ends.
static char* append(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}

// The 32 table lines and the MIDLE_TIME line, each built in txtLine and
// written at once.
static void writeTable(char* txtLine, FILE* cfDST) {
  char tmpStr[128];
  double step = static_cast<short>(maxTL1 - minTL1) / tableScale;
  int i = 0;
  while (i < 256) {
    char* at = append(txtLine, "\t\tdb\t");
    for (int c = 1; c <= 8; c++) {
      double currentTL1 = static_cast<double>(maxTL1 - static_cast<long double>(i) * step);
      i++;
      double ipart;
      double fracpart = modf(currentTL1, &ipart);
      unsigned char byte = static_cast<unsigned char>(static_cast<int>(ipart));
      if (fracpart >= roundUpAt) byte++;
      if (c > 1) at = append(at, ",");
      at = append(at, numToText(byte, tmpStr, 10));
    }
    at = append(at, "\n");
    fwrite(txtLine, 1, static_cast<size_t>(at - txtLine), cfDST);
  }
  unsigned char byte = static_cast<unsigned char>(static_cast<short>(maxTL1 + minTL1) / 2);
  char* at = append(txtLine, "MIDLE_TIME\tequ\t");
  at = append(at, numToText(byte, tmpStr, 10));
  at = append(at, "\n");
  fwrite(txtLine, 1, static_cast<size_t>(at - txtLine), cfDST);
}

// The short help of --help; relgen itself takes no arguments.
static void Help() {
  fputs("usage: relgen\n"
        "Regenerates the timer-1 reload table and MIDLE_TIME at the end of relgen.asm\n"
        "in the current folder, its header kept, and prints O.K.; relgen.asm keeps its\n"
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
  char inName[128] = "relgen.bak";
  char outName[128] = "relgen.asm";
  char txtLine[128];

  Rewrite r{};
  r.fileName = outName;
  r.bakName = inName;
  // A run that did not regenerate the table ends with status 1, so that a
  // script can tell it from success (the DOS tool ended every run with 0).
  if (!rewriteOpen(&r)) return whyStatus(1, nullptr);
  if (!skipComment(txtLine, r.in, r.out)) {
    rewriteDrop(&r);
    return whyStatus(1, nullptr);
  }
  // The line that ended the header, and all after it, give way to the table.
  writeTable(txtLine, r.out);
  return whyStatus(rewriteFinish(&r, "\nO.K.") ? 0 : 1, N_("relgen.asm is rewritten all the same; only the message was lost"));
}
