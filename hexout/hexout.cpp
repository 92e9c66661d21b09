// hexout — turns a binary file name.bin, as a rule a capture of sercap, into
// the text file name.asc beside it.
//
// Every byte becomes its value in base 16, lowercase, without a leading zero
// (0 is "0", 10 is "a", 255 is "ff"); the texts of 79 bytes in a row make one
// line, with no separator, and each line ends in CR LF. Nothing else is
// written. On success nothing is printed.
//
// The name is any the system opens, sercap's capture files' names among
// them, whose last four characters are ".bin" in any case; name.asc is the
// same name with those four made ".asc". The name is opened as given, and
// where that is not there but the name lower-cased (A to Z) is, that one, as
// on DOS, which lower-cased every name (its 8.3 rule, a base name of 1 to 8
// characters, belonged to DOS's file system and is gone). The new name.asc is
// written beside the old one as name.asc.tmp and takes its place only once
// all of it is on the disk, so a failed or killed run leaves an old name.asc
// as it was (rewrite.h).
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

#include "about.h"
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
// fName holds any name the system takes.
const size_t nameSpace = fsNameMax;
// A line's text: two digits a byte at most, and its line end.
const size_t lineSpace = 2 * (lineLngth - 1) + 1;
// The lines written at once: a few kilobytes, within the stream's buffer.
const size_t blockLines = 32;
// A reason line's words, with no name in them.
const size_t reasonSpace = 160;
// A byte's text: one digit below 16, two from 16 on, never a leading zero.
constexpr char hexDigits[] = "0123456789abcdef";
// Each byte's text made once: its digits and how many there are (an entry
// of four bytes, found by a shift).
struct alignas(4) ByteText {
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
// it was; 2 for an argument longer than any name the system takes, which is
// not copied.
unsigned char ParseCommandLine(int argc, char** argv, char* fName) {
  if (argc != 2) return 0;
  size_t n = strlen(argv[1]);
  if (n >= nameSpace) return 2;
  memcpy(fName, argv[1], n + 1);
  return n > 0 ? 1 : 0;
}

// Whether the name's last four characters are ".bin", in any case.
static bool endsInBin(const char* fName) {
  size_t n = strlen(fName);
  if (n < 4) return false;
  const char* e = fName + n - 4;
  return e[0] == '.' && (e[1] | 0x20) == 'b' && (e[2] | 0x20) == 'i' && (e[3] | 0x20) == 'n';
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

  // The lines are built one after another in txtLines and written a block
  // of them at a time.
  char txtLines[blockLines * lineSpace];
  uint32_t bufCnt = 0;
  // A failed write shows in ferror, which rewriteFinish asks.
  while (bufCnt < Volume && !ferror(cfDST)) {
    size_t len = 0;
    for (size_t line = 0; line < blockLines && bufCnt < Volume; line++) {
      uint32_t lineEnd = Volume - bufCnt < lineLngth - 1u ? Volume : bufCnt + lineLngth - 1u;
      // Both digit places are written; a byte of one digit leaves the
      // second to the next byte's text.
      for (; bufCnt < lineEnd; bufCnt++) {
        const ByteText& text = byteTexts[buffer[bufCnt]];
        memcpy(txtLines + len, text.digits, 2);
        len += text.len;
      }
      txtLines[len++] = '\n';
    }
    fwrite(txtLines, 1, len, cfDST);
  }
  return rewriteFinish(&out, nullptr) == 1;
}

// Says why `fName` could not be opened: what stands there if it is no
// file, else the system's reason.
static void sayNotOpened(const char* fName, int err) {
  if (const char* what = fsNotAFile(fName)) why(fName, what);
  else whyErrno(fName, err);
}

// Opens `fName` as given; where nothing is there but there is something at
// the name lower-cased (into binName), as DOS read every name, that one
// instead, and fName becomes it: a script written for the DOS tool (hexout
// DUMP.BIN for dump.bin) goes on working. The descriptor, or -1, errno set.
static int openAsGiven(char* fName, char* binName, unsigned long long* length) {
  errno = 0;
  int src = fsOpenRegular(fName, nullptr, length);
  if (src >= 0 || errno != ENOENT) return src;
  strcpy(binName, fName);
  lowerName(binName);
  unsigned mode = 0;
  if (strcmp(binName, fName) == 0 || fsKind(binName, &mode) == 0) {
    errno = ENOENT;
    return -1;
  }
  strcpy(fName, binName);
  errno = 0;
  return fsOpenRegular(fName, nullptr, length);
}

// Opens the .bin file `fName` (openAsGiven, which may make it the name
// lower-cased) and tells its length, *Volume; the descriptor, or -1, said,
// when it cannot be opened or is too big. Only a regular file is a .bin
// file: a folder, a FIFO or a device is refused as a file that cannot be
// opened, and not even opened. Its length is taken at full width: a file of
// 4 GiB and a few bytes is too big, not a few bytes long; one whose length
// cannot be told is too big as well.
static int openBin(char* fName, char* binName, uint32_t* Volume) {
  unsigned long long length = ULLONG_MAX;
  int src = openAsGiven(fName, binName, &length);
  if (src < 0) {
    int err = errno;
    conPrint(Err_OpenFile, fName);
    sayNotOpened(fName, err);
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

// The run's start, before anything is opened: the standard streams open,
// the program named for the reason lines, --help and --version answered
// (*status then the run's), a file-size limit made an error, and on Windows
// the command line in code page 866, as on DOS. 0 when the run ends here.
static bool startRun(int* argc, char*** argv, int* status) {
  *status = 1;
  // No file of the user's may become standard output or error.
  if (!fsStandardStreams()) return false;
  whyProgram((*argv)[0]);
  if (aboutAsked(*argc, *argv, PROGRAM_NAME, Usage, status)) return false;
  fileLimitIsError();
  if (!fsArgs(argc, argv)) {
    conPuts(Err_NoMemory);
    why(nullptr, "no memory for the command line");
    return false;
  }
  return true;
}

// The one argument, a name ending in .bin, into fName; 0, said (the usage
// for a wrong count; *status then the run's), when there is none.
static bool takeName(int argc, char** argv, char* fName, int* status) {
  *status = 1;
  unsigned char parsed = ParseCommandLine(argc, argv, fName);
  if (parsed == 0) {
    Usage();
    if (argc < 2) why(nullptr, "no file name given: hexout name.bin");
    else if (argc > 2) why(nullptr, "one file name only, more were given");
    else why(nullptr, "the file name is empty");
    *status = whyStatus(1, nullptr);
    return false;
  }
  if (parsed == 2) {
    conPrint(Err_OpenFile, argv[1]);
    whyErrno(nullptr, ENAMETOOLONG);
    return false;
  }
  if (!endsInBin(fName)) {
    conPuts(Err_FileName);
    why(fName, "the name must end in .bin");
    return false;
  }
  return true;
}

// The .bin file's bytes, read whole, as hex text into name.asc: 1 when
// name.asc was written.
static bool convert(char* fName, char* binName) {
  uint32_t Volume = 0;
  int src = openBin(fName, binName, &Volume);
  if (src < 0) return false;
  unsigned char* buffer = newBlock(Volume);
  if (!buffer) {
    fsClose(src);
    return false;
  }
  bool done = readBin(src, fName, buffer, Volume);
  if (done) {
    strcpy(fName + strlen(fName) - strlen(".asc"), ".asc");
    done = writeAsc(fName, buffer, Volume);
  }
  free(buffer);
  return done;
}

int main(int argc, char** argv) {
  // Each is written before it is read (takeName, openAsGiven): with room
  // for any name the system takes, they are not cleared beforehand, which
  // would touch every page of them.
  char fName[nameSpace];
  char binName[nameSpace];
  int status = 1;
  if (!startRun(&argc, &argv, &status) || !takeName(argc, argv, fName, &status)) return status;
  return whyStatus(convert(fName, binName) ? 0 : 1, nullptr);
}
