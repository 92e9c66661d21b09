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
// one under a temporary name and takes its place only once all of it is on
// the disk, so a failed run leaves an old name.asc as it was.
//
// Every outcome, success and each failure message alike, ends with status 0.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "messages.h"
#include "streams.h"

// The largest input accepted and the size of the block that holds it.
const unsigned short bufSpace = 60000;
// Bound of the column counter: a line holds lineLngth - 1 = 79 bytes.
const unsigned short lineLngth = 80;

// fName holds what the DOS command line can carry: 127 characters and the zero.
const size_t nameSpace = 128;
// A byte's text: one digit below 16, two from 16 on, never a leading zero.
const char hexDigits[] = "0123456789abcdef";

const char Err_FileName[] = "\nПравильно укажите filename.bin, пожайлуста...\n";
const char Err_TooBig[] = "Файл слишком большой!\n";

void Usage() {
  conPrint("Преобразование двоичного файла в текстовый\n");
  conPrint("Формат командной строки - \n");
  conPrint("  hexout.exe fileName.bin\n");
  conPrint("   где\n");
  conPrint("     fileName - название входного файла\n");
  conPrint("\n");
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

// Only A to Z: every other byte, the code page 866 letters among them, is
// part of the name as it stands.
static void lowerName(char* fName) {
  for (char* p = fName; *p; p++)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

// Opens the input as a binary stream, or returns nullptr. Only a regular file
// is a .bin file: the open does not wait for a writer of a FIFO, and a
// folder, a FIFO or a device is refused as a file that cannot be opened.
// (Reads of a regular file never wait, whatever O_NONBLOCK says.)
static FILE* openInput(const char* fName) {
  int fd = open(fName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

// The length of the open file; ULLONG_MAX when it cannot be told, which no
// limit accepts. Taken at full width: a file of 4 GiB and a few bytes is
// too big, not a few bytes long.
static unsigned long long fileLength(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return ULLONG_MAX;
  return static_cast<unsigned long long>(st.st_size);
}

// Creates an empty file beside outName under a name of its own (outName, a
// dot and six random characters, in tmpName, which holds nameSpace + 8) and
// opens it as DOS text. It gets the permission bits that outName has, or that a new file
// would get. Returns nullptr, with nothing left behind, if it cannot.
static FILE* openReplacement(const char* outName, char* tmpName) {
  strcpy(tmpName, outName);
  strcat(tmpName, ".XXXXXX");
  int fd = mkstemp(tmpName);
  if (fd < 0) return nullptr;
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  copyFileMode(outName, tmpName);
  FILE* f = dosOpen(tmpName, "wt");
  if (!f) unlink(tmpName);
  return f;
}

// Closes the replacement and, if `written` and the flush and the close
// succeed too, puts it in the place of outName: returns 1. Otherwise removes
// it, prints Err_WriteFile with outName, which is left as it was, and
// returns 0.
static int finishReplacement(FILE* f, int written, const char* tmpName, const char* outName) {
  if (fflush(f) != 0 || ferror(f)) written = 0;
  if (fclose(f) != 0) written = 0;
  if (written && rename(tmpName, outName) == 0) return 1;
  unlink(tmpName);
  conPrint(Err_WriteFile, outName);
  return 0;
}

int main(int argc, char** argv) {
  char fName[nameSpace];
  char binName[nameSpace];
  char txtLine[512];
  char tmpName[nameSpace + 8];
  memset(fName, 0, sizeof fName);
  memset(binName, 0, sizeof binName);
  memset(txtLine, 0, sizeof txtLine);

  unsigned char parsed = ParseCommandLine(argc, argv, fName);
  if (parsed == 0) {
    Usage();
    return 0;
  }
  if (parsed == 2) {
    conPrint(Err_FileName);
    return 0;
  }
  lowerName(fName);

  char* tmp = strstr(fName, ".bin");
  if (!tmp || strlen(tmp) > strlen(".bin")) {
    conPrint(Err_FileName);
    return 0;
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
      conPrint(Err_FileName);
      return 0;
    }
  }

  FILE* cfSRC = openInput(fName);
  if (!cfSRC) {
    conPrint(Err_OpenFile, fName);
    return 0;
  }
  unsigned long long length = fileLength(cfSRC);
  if (length > bufSpace) {
    fclose(cfSRC);
    conPrint(Err_TooBig);
    return 0;
  }
  uint32_t Volume = static_cast<uint32_t>(length);

  unsigned char* buffer = static_cast<unsigned char*>(calloc(bufSpace, 1));
  if (!buffer) {
    fclose(cfSRC);
    conPrint(Err_NoMemory);
    return 0;
  }
  uint32_t bytesReaden = static_cast<uint32_t>(fread(buffer, 1, Volume, cfSRC));
  fclose(cfSRC);
  if (bytesReaden != Volume) {
    free(buffer);
    conPrint(Err_ReadFile, fName);
    return 0;
  }

  strcpy(tmp, ".asc");
  FILE* cfDST = openReplacement(fName, tmpName);
  if (!cfDST) {
    free(buffer);
    conPrint(Err_OpenFile, fName);
    return 0;
  }

  const unsigned char* bufPnt = buffer;
  uint32_t bufCnt = 0;
  int written = 1;
  while (bufCnt < Volume && written) {
    size_t len = 0;
    for (int nnn = 1; nnn < lineLngth; nnn++) {
      unsigned short chrCode = bufPnt[bufCnt];
      if (chrCode >= 16) txtLine[len++] = hexDigits[chrCode >> 4];
      txtLine[len++] = hexDigits[chrCode & 15];
      bufCnt++;
      if (bufCnt >= Volume) break;
    }
    txtLine[len++] = '\n';
    txtLine[len] = 0;
    if (fwrite(txtLine, 1, len, cfDST) != len) written = 0;
  }
  finishReplacement(cfDST, written, tmpName, fName);
  free(buffer);
  return 0;
}
