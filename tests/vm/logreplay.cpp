// vm_logreplay LOG START REPLAY COMMAND
// Replays a dm-log-writes log: REPLAY becomes a copy of START (the device
// as it was when the log began), then takes the logged writes in their
// order, and at each entry after which a power cut is of interest — a
// flush, a FUA write, a mark — runs COMMAND (sh -c) with POINT (its number
// from 1), KIND (flush, fua or mark) and MARK (a mark's text) in its
// environment. What COMMAND prints is its own. Exits 0 once the whole log
// is replayed, 1 on a log it cannot read.
//
// The log's format (the kernel's drivers/md/dm-log-writes.c, all fields
// little-endian): the super block at byte 0 {magic, version, nr_entries,
// sectorsize}; then from byte `sectorsize` on, nr_entries entries, each a
// block of `sectorsize` bytes that begins {sector, nr_sectors, flags,
// data_len} (a mark's text follows in the same block), followed, for a
// write, by its nr_sectors blocks of data. Sectors count in `sectorsize`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const uint64_t logMagic = 0x6a736677736872ULL;
const uint64_t flagFlush = 1, flagFua = 2, flagDiscard = 4, flagMark = 8;

uint64_t le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool readAt(int fd, void* buf, size_t n, uint64_t at) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(at + done));
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool writeAt(int fd, const void* buf, size_t n, uint64_t at) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(at + done));
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

int bad(const char* what) {
  std::fprintf(stderr, "vm_logreplay: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return bad("usage: vm_logreplay LOG START REPLAY COMMAND");
  int log = open(argv[1], O_RDONLY);
  int start = open(argv[2], O_RDONLY);
  int replay = open(argv[3], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (log < 0 || start < 0 || replay < 0) return bad("cannot open the log, the start or the replay");
  // The target wrote the log past the device's page cache: read the disk.
  struct stat st;
  if (fstat(log, &st) == 0 && S_ISBLK(st.st_mode) && ioctl(log, BLKFLSBUF, 0) != 0)
    return bad("cannot drop the log device's cached blocks");
  std::vector<unsigned char> buf(1 << 20);
  uint64_t size = 0;
  for (ssize_t n; (n = read(start, buf.data(), buf.size())) > 0; size += static_cast<uint64_t>(n))
    if (!writeAt(replay, buf.data(), static_cast<size_t>(n), size)) return bad("cannot copy the start");

  unsigned char super[32];
  if (!readAt(log, super, sizeof super, 0) || le64(super) != logMagic || le64(super + 8) != 1)
    return bad("no dm-log-writes log (magic, version 1)");
  uint64_t entries = le64(super + 16);
  uint32_t sectorSize = static_cast<uint32_t>(le64(super + 24) & 0xffffffffu);
  if (sectorSize < 512 || sectorSize > 65536) return bad("a sector size out of reason");
  std::vector<unsigned char> block(sectorSize);
  uint64_t at = sectorSize;
  unsigned point = 0;
  for (uint64_t e = 0; e < entries; ++e) {
    if (!readAt(log, block.data(), sectorSize, at)) return bad("the log ends before its last entry");
    at += sectorSize;
    uint64_t sector = le64(&block[0]), sectors = le64(&block[8]), flags = le64(&block[16]), dataLen = le64(&block[24]);
    std::string mark;
    if (flags & flagMark) {
      if (dataLen > sectorSize - 32) return bad("a mark longer than its block");
      mark.assign(reinterpret_cast<const char*>(&block[32]), static_cast<size_t>(dataLen));
    } else if (flags & flagDiscard) {
      // What a discarded range reads as is the device's choice: zeros here.
      if ((sector + sectors) * sectorSize > size) return bad("a discard past the device's end");
      std::vector<unsigned char> zeros(sectorSize);
      for (uint64_t s = 0; s < sectors; ++s)
        if (!writeAt(replay, zeros.data(), sectorSize, (sector + s) * sectorSize)) return bad("cannot write");
    } else if (sectors > 0) {
      if (dataLen != 0) return bad("inline data, which no block device here logs");
      if ((sector + sectors) * sectorSize > size) return bad("a write past the device's end");
      for (uint64_t done = 0; done < sectors * sectorSize;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), sectors * sectorSize - done));
        if (!readAt(log, buf.data(), n, at + done)) return bad("the log ends inside a write");
        if (!writeAt(replay, buf.data(), n, sector * sectorSize + done)) return bad("cannot write");
        done += n;
      }
      at += sectors * sectorSize;
    }
    const char* kind = flags & flagMark ? "mark" : flags & flagFua ? "fua" : flags & flagFlush ? "flush" : nullptr;
    if (!kind) continue;
    std::string n = std::to_string(++point);
    setenv("POINT", n.c_str(), 1);
    setenv("KIND", kind, 1);
    setenv("MARK", mark.c_str(), 1);
    std::fflush(stdout);
    if (std::system(argv[4]) == -1) return bad("cannot run the command");
  }
  return 0;
}
