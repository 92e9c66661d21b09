// hexout — turns a binary file name.bin, as a rule a capture of sercap, into
// the text file name.asc beside it.
//
// Every byte becomes its value in base 16, lowercase, without a leading zero
// (0 is "0", 10 is "a", 255 is "ff"); the texts of 79 bytes in a row make one
// line, with no separator, and each line ends in CR LF. Nothing else is
// written. On success nothing is printed.
//
// The name is checked as on DOS: it must end in its first ".bin" (in any
// case), and a name of more than 12 characters must have a base name of 1 to
// 8 characters after a backslash. The new name.asc is written beside the old
// one as name.asc.tmp and takes its place only once all of it is on the disk,
// so a failed or killed run leaves an old name.asc as it was (rewrite.h).
//
// A run that wrote name.asc ends with status 0; every failure, the usage
// text included, with status 1, so that a script can tell them apart (the
// DOS tool ended every run with 0). Standard output is the DOS tool's.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "filelimit.h"
#include "fsys.h"
#include "intl.h"
#include "messages.h"
#include "rewrite.h"
#include "streams.h"
#include "why.h"

// The largest input accepted and the size of the block that holds it.
const unsigned short bufSpace = 60000;
// Bound of the column counter: a line holds lineLngth - 1 = 79 bytes.
const unsigned short lineLngth = 80;

// fName holds what the DOS command line can carry: 127 characters and the zero.
const size_t nameSpace = 128;
// A line's text: two digits a byte at most, and its line end.
const size_t lineSpace = 2 * (lineLngth - 1) + 1;
// A reason line's text: two names of fName's length and the words around them.
const size_t reasonSpace = 2 * nameSpace + 64;
// A byte's text: one digit below 16, two from 16 on, never a leading zero.
constexpr char hexDigits[] = "0123456789abcdef";
// Each byte's text made once: its digits and how many there are.
struct ByteText {
  char digits[2];
  unsigned char len;
};
constexpr std::array<ByteText, 256> byteTexts = [] {
  std::array<ByteText, 256> t{};
  for (int b = 0; b < 256; b++) {
    if (b >= 16) t[b] = {{hexDigits[b >> 4], hexDigits[b & 15]}, 2};
    else t[b] = {{hexDigits[b], 0}, 1};
  }
  return t;
}();

const char Err_FileName[] = "\nПравильно укажите filename.bin, пожайлуста...\n";
const char Err_TooBig[] = "Файл слишком большой!\n";

void Usage() {
  conPuts("Преобразование двоичного файла в текстовый\n");
  conPuts("Формат командной строки - \n");
  conPuts("  hexout.exe fileName.bin\n");
  conPuts("   где\n");
  conPuts("     fileName - название входного файла\n");
  conPuts("\n");
}

// Exactly one argument is accepted. Returns 1 with the argument copied into
// fName; 0 for any other count of arguments or an empty one, fName then as
// it was; 2 for an argument longer than fName can hold, which is not copied.
unsigned char ParseCommandLine(int argc, char** argv, char* fName) {
  if (argc != 2) return 0;
  size_t n = strlen(argv[1]);
  if (n >= nameSpace) return 2;
  memcpy(fName, argv[1], n + 1);
  return n > 0 ? 1 : 0;
}

// Says on standard error which rule the name `given` (as typed; fName is
// it lower-cased, ext its first ".bin" or null) breaks.
static void sayNameRule(const char* given, const char* fName, const char* ext) {
  size_t n = strlen(fName);
  if (!ext) {
    why(given, "the name must end in .bin");
    return;
  }
  if (strlen(ext) > strlen(".bin")) {
    bool endsInBin = n >= 4 && strcmp(fName + n - 4, ".bin") == 0;
    why(given, endsInBin ? "the name must end in its first .bin: .bin may stand only once in it"
                         : "the name must end in .bin");
    return;
  }
  size_t at = static_cast<size_t>(ext - fName);
  size_t slash = at;
  while (slash > 0 && fName[slash - 1] != '\\') slash--;
  char reason[256];
  if (slash == 0 && strchr(fName, '/')) {
    snprintf(reason, sizeof reason,
             "a name of more than 12 characters (this one has %zu) needs a DOS path, with \\ before a base name "
             "of 1 to 8 characters; / does not count: run hexout in the file's folder",
             n);
  } else if (slash == 0) {
    snprintf(reason, sizeof reason,
             "the name has %zu characters, more than the 12 of a DOS name (a base name of 1 to 8, then .bin)", n);
  } else if (at == slash) {
    snprintf(reason, sizeof reason, "the base name after the last \\ is empty");
  } else {
    snprintf(reason, sizeof reason, "the base name after the last \\ has %zu characters, more than the 8 of DOS",
             at - slash);
  }
  why(given, reason);
}

// Only A to Z: every other byte, the code page 866 letters among them, is
// part of the name as it stands.
static void lowerName(char* fName) {
  for (char* p = fName; *p; p++)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

// The .bin file's `Volume` bytes into `buffer`, and the file closed; 0, said,
// when fewer came.
static bool readBin(int src, const char* fName, unsigned char* buffer, uint32_t Volume) {
  uint32_t bytesReaden = 0;
  long got = 1;
  while (bytesReaden < Volume && (got = fsReadAt(src, buffer + bytesReaden, Volume - bytesReaden, bytesReaden)) > 0)
    bytesReaden += static_cast<uint32_t>(got);
  int err = got < 0 ? errno : 0;
  fsClose(src);
  if (bytesReaden == Volume) return true;
  conPrint(Err_ReadFile, fName);
  if (err) whyErrno(fName, err);
  else why(fName, "shorter than its length said: it changed while it was read");
  return false;
}

// The bytes in hex, a line of 79 at most, into the file `fName` (the .asc),
// which replaces any old one only once it is whole. 0, said, when it could
// not be written.
static bool writeAsc(const char* fName, const unsigned char* buffer, uint32_t Volume) {
  Rewrite out{};
  out.fileName = fName;
  if (!replaceOpen(&out)) return false;
  FILE* cfDST = out.out;

  char txtLine[lineSpace];
  uint32_t bufCnt = 0;
  // A failed write shows in ferror, which rewriteFinish asks.
  while (bufCnt < Volume && !ferror(cfDST)) {
    uint32_t lineEnd = Volume - bufCnt < lineLngth - 1u ? Volume : bufCnt + lineLngth - 1u;
    size_t len = 0;
    // Both digit places are written; a byte of one digit leaves the second
    // to the next byte's text.
    for (; bufCnt < lineEnd; bufCnt++) {
      const ByteText& text = byteTexts[buffer[bufCnt]];
      memcpy(txtLine + len, text.digits, 2);
      len += text.len;
    }
    txtLine[len++] = '\n';
    fwrite(txtLine, 1, len, cfDST);
  }
  return rewriteFinish(&out, nullptr) == 1;
}

// Says why `fName` (the name lower-cased) could not be opened: what stands
// there if it is no file; the system's reason, and where the name as typed
// (`given`) is a file, that it was read in lower case, as on DOS.
static void sayNotOpened(const char* fName, const char* given, int err) {
  if (const char* what = fsNotAFile(fName)) {
    why(fName, what);
    return;
  }
  unsigned mode = 0;
  if (err == ENOENT && strcmp(fName, given) != 0 && fsKind(given, &mode) == 1) {
    char reason[reasonSpace];
    snprintf(reason, sizeof reason, "read in lower case, as on DOS: %s is not there; %s is", fName, given);
    why(nullptr, reason);
    return;
  }
  whyErrno(fName, err);
}

// Opens the .bin file `fName` (the name as typed: `given`) and tells its
// length, *Volume; the descriptor, or -1, said, when it cannot be opened or
// is too big. Only a regular file is a .bin file: a folder, a FIFO or a
// device is refused as a file that cannot be opened, and not even opened.
// Its length is taken at full width: a file of 4 GiB and a few bytes is too
// big, not a few bytes long; one whose length cannot be told is too big as
// well.
static int openBin(const char* fName, const char* given, uint32_t* Volume) {
  unsigned long long length = ULLONG_MAX;
  int src = fsOpenRegular(fName, nullptr, &length);
  if (src < 0) {
    int err = errno;
    conPrint(Err_OpenFile, fName);
    sayNotOpened(fName, given, err);
    return -1;
  }
  if (length > bufSpace) {
    fsClose(src);
    conPuts(Err_TooBig);
    char reason[reasonSpace];
    if (length == ULLONG_MAX) snprintf(reason, sizeof reason, tr("its length cannot be told; hexout takes at most %u bytes"), bufSpace);
    else snprintf(reason, sizeof reason, tr("%llu bytes, more than the %u hexout takes"), length, bufSpace);
    why(fName, reason);
    return -1;
  }
  *Volume = static_cast<uint32_t>(length);
  return src;
}

// The block for the input: it holds at most bufSpace bytes, and is made as
// large as the input, which it is filled with. Null, said, when there is no
// memory for it.
static unsigned char* newBlock(uint32_t Volume) {
  unsigned char* buffer = static_cast<unsigned char*>(malloc(Volume > 0 ? Volume : 1));
  if (!buffer) {
    conPuts(Err_NoMemory);
    char reason[reasonSpace];
    snprintf(reason, sizeof reason, tr("no memory for the %u bytes of the input"), Volume);
    why(nullptr, reason);
  }
  return buffer;
}

int main(int argc, char** argv) {
  char fName[nameSpace];
  char binName[nameSpace];
  memset(fName, 0, sizeof fName);
  memset(binName, 0, sizeof binName);

  // No file of the user's may become standard output or error.
  if (!fsStandardStreams()) return 1;
  whyProgram(argv[0]);
  fileLimitIsError();
  // On Windows the names of the command line in code page 866, as on DOS.
  if (!fsArgs(&argc, &argv)) {
    conPuts(Err_NoMemory);
    why(nullptr, "no memory for the command line");
    return 1;
  }
  unsigned char parsed = ParseCommandLine(argc, argv, fName);
  if (parsed == 0) {
    Usage();
    if (argc < 2) why(nullptr, "no file name given: hexout name.bin");
    else if (argc > 2) why(nullptr, "one file name only, more were given");
    else why(nullptr, "the file name is empty");
    return 1;
  }
  if (parsed == 2) {
    conPuts(Err_FileName);
    why(nullptr, "the name is longer than 127 characters, the most a DOS command line holds");
    return 1;
  }
  lowerName(fName);

  char* tmp = strstr(fName, ".bin");
  if (!tmp || strlen(tmp) > strlen(".bin")) {
    conPuts(Err_FileName);
    sayNameRule(argv[1], fName, tmp);
    return 1;
  }
  // Longer than "filename.ext": a base name of 1 to 8 characters must
  // follow the nearest backslash, the only separator that counts.
  if (strlen(fName) > 12) {
    size_t at = static_cast<size_t>(tmp - fName);
    for (size_t nnn = 1; nnn <= 9 && nnn <= at; nnn++) {
      if (fName[at - nnn] == '\\') {
        memcpy(binName, fName + at - nnn + 1, nnn - 1);
        binName[nnn - 1] = 0;
        break;
      }
    }
    if (!binName[0]) {
      conPuts(Err_FileName);
      sayNameRule(argv[1], fName, tmp);
      return 1;
    }
  }

  uint32_t Volume = 0;
  int src = openBin(fName, argv[1], &Volume);
  if (src < 0) return 1;
  unsigned char* buffer = newBlock(Volume);
  if (!buffer) {
    fsClose(src);
    return 1;
  }
  bool done = readBin(src, fName, buffer, Volume);
  if (done) {
    strcpy(tmp, ".asc");
    done = writeAsc(fName, buffer, Volume);
  }
  free(buffer);
  return done ? 0 : 1;
}
