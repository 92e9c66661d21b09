// Power cuts: every file the suite writes, on ext4 over dm-log-writes in the
// guest. Each run's writes are logged as they reach the disk; the log is
// then replayed into the disk as it was before the run, and at every flush,
// FUA write and mark the image is what a power cut there would leave: it is
// mounted (the journal replayed) and checked, and e2fsck -fn must find it
// clean. A killed process cannot show this: the page cache outlives it.
//
// At every point each file the run rewrites is exactly its old or exactly
// its new text (so no backup or temporary is ever its only copy), the new
// one from the moment the program has said so (its "O.K.", or its exit
// where it prints nothing); the capture file is a prefix of what the board
// sent, holding at least what its last completed sync covered. Each run is
// made twice: with ext4's defaults, and with noauto_da_alloc, under which
// ext4 no longer flushes a file renamed over another on its own (that
// rescue would hide a missing fsync). A writer that skips its fsync must be
// caught.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "guest.h"
#include "run.h"

namespace {

const char* const mountOptions[] = {"", "noauto_da_alloc"};

// What the check found at one point of the log.
struct Point {
  int n = 0;
  std::string kind, mark;
  int mount = -1, fsck = -1;
  std::map<std::string, std::pair<long, std::set<std::string>>> files;  // name: size, verdicts
  std::string why;  // what a failed mount or e2fsck said
};

std::vector<Point> parsePoints(const std::string& out) {
  std::vector<Point> points;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "@point") {
      points.emplace_back();
      f >> points.back().n >> points.back().kind;
      std::getline(f >> std::ws, points.back().mark);
    } else if (points.empty()) {
      continue;
    } else if (tag == "@mount") {
      f >> points.back().mount;
    } else if (tag == "@fsck") {
      f >> points.back().fsck;
    } else if (tag == "@why") {
      points.back().why += line.substr(5) + "\n";
    } else if (tag == "@file") {
      std::string name, v;
      long size = -1;
      f >> name >> size;
      std::set<std::string> verdicts;
      while (f >> v) verdicts.insert(v);
      points.back().files[name] = {size, verdicts};
    }
  }
  return points;
}

std::string where(const Point& p) {
  return "point " + std::to_string(p.n) + " (" + p.kind + (p.mark.empty() ? "" : " " + p.mark) + ")";
}

// A file's state at a point: "absent", "old", "new" or "other".
std::string stateOf(const Point& p, const std::string& name) {
  auto it = p.files.find(name);
  if (it == p.files.end()) return "absent";
  const std::set<std::string>& v = it->second.second;
  if (v.count("new/" + name)) return "new";
  if (v.count("old/" + name)) return "old";
  return "other (" + std::to_string(it->second.first) + " bytes)";
}

// A rewrite: the targets are whole at every point, old ones until the run
// begins, new ones from `doneMark` on. Returns what is wrong, one line each.
std::vector<std::string> rewriteViolations(const std::vector<Point>& points, const std::vector<std::string>& targets,
                                           const std::set<std::string>& hadOld, const std::string& doneMark) {
  std::vector<std::string> bad;
  int phase = 0;  // 0 before the run, 1 while it runs, 2 once it said it is done
  bool doneSeen = false;
  for (const Point& p : points) {
    if (p.kind == "mark" && p.mark == "run") phase = 1;
    if (p.kind == "mark" && p.mark == doneMark) phase = 2, doneSeen = true;
    if (p.mount != 0) bad.push_back(where(p) + ": the file system does not mount:\n" + p.why);
    if (p.fsck != 0) bad.push_back(where(p) + ": e2fsck -fn finds it unclean:\n" + p.why);
    for (const std::string& t : targets) {
      std::string s = stateOf(p, t);
      std::string before = hadOld.count(t) ? "old" : "absent";
      bool ok = phase == 0 ? s == before : phase == 1 ? s == before || s == "new" : s == "new";
      if (!ok) bad.push_back(where(p) + ": " + t + " is " + s);
    }
  }
  if (!doneSeen) bad.push_back("no mark \"" + doneMark + "\" in the log: the program never said it was done");
  return bad;
}

struct PcFile {
  std::string name, bytes;
};

struct RewriteCase {
  const char* name;
  std::vector<PcFile> before;        // the folder before the run
  std::vector<std::string> targets;  // what the run writes
  std::string command;               // in the folder, in the guest
  const char* doneMark;              // "ok": its "O.K." says done; "exit": its exit does
};

std::string sample(const char* name) { return readFile(std::string(SAMPLES_DIR) + "/" + name); }

// Puts the case in the guest: before/, old/, and new/ from a run of the
// command in a copy of the folder (on tmpfs, where nothing is at stake).
bool prepare(Guest& g, const std::vector<PcFile>& before, const std::vector<std::string>& targets,
             const std::string& command) {
  if (g.run("rm -rf /tmp/case /tmp/ref && mkdir -p /tmp/case/before /tmp/case/old /tmp/case/new").status != 0)
    return false;
  for (const PcFile& f : before) {
    if (!g.put("/tmp/case/before/" + f.name, f.bytes)) return false;
    if (std::find(targets.begin(), targets.end(), f.name) != targets.end() &&
        !g.put("/tmp/case/old/" + f.name, f.bytes))
      return false;
  }
  std::string script = "cp -a /tmp/case/before /tmp/ref && cd /tmp/ref && " + command + " >/dev/null || exit 1\n";
  // A run that changed nothing could not tell old from new.
  for (const std::string& t : targets)
    script += "cp " + t + " /tmp/case/new/ || exit 1\n! cmp -s /tmp/case/old/" + t + " " + t +
              " || { echo '" + t + ": the run changes nothing' >&2; exit 1; }\n";
  GuestRun r = g.run(script);
  EXPECT_EQ(r.status, 0) << "the reference run: " << r.out << r.err;
  return r.status == 0;
}

// Records the command's run on the disk under test with `options` and
// replays it: the points found.
std::vector<Point> recordAndReplay(Guest& g, const std::string& options, const std::string& command) {
  GuestRun r = g.run("powercut setup && powercut record '" + options + "' " + command);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("@status 0"), std::string::npos) << "the run failed: " << r.out << r.err
                                                        << g.run("cat /tmp/pc/run.out /tmp/pc/run.err").out;
  r = g.run("powercut replay", 600);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Point> points = parsePoints(r.out);
  std::printf("%s: %zu points\n", options.empty() ? "defaults" : options.c_str(), points.size());
  return points;
}

// A guest with the disk under test, its log, the programs and the helpers.
GuestOptions pcGuest(TempDir& images, std::vector<GuestFile> more = {}) {
  GuestOptions o;
  // Sparse: the disk is small so that each point's copy is cheap; the log
  // holds every block written, the data of a run many times over.
  std::string disk = images.file("disk.img"), log = images.file("log.img");
  for (const auto& [path, size] : {std::pair{disk, 16L << 20}, std::pair{log, 256L << 20}}) {
    writeFile(path, "");
    EXPECT_EQ(truncate(path.c_str(), size), 0) << path;
  }
  addDisk(o, disk);
  addDisk(o, log);
  o.files = {{POWERCUT_SCRIPT, "/bin/powercut"},
             {VM_LOGREPLAY, "/bin/vm_logreplay"},
             {VM_WATCH, "/bin/vm_watch"}};
  o.files.insert(o.files.end(), more.begin(), more.end());
  return o;
}

void runRewriteCases(const std::vector<RewriteCase>& cases, const std::vector<GuestFile>& programs) {
  TempDir images;
  Guest g(pcGuest(images, programs));
  ASSERT_TRUE(g.booted()) << g.why();
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(prepare(g, c.before, c.targets, c.command));
    std::set<std::string> hadOld;
    for (const PcFile& f : c.before)
      if (std::find(c.targets.begin(), c.targets.end(), f.name) != c.targets.end()) hadOld.insert(f.name);
    for (const char* options : mountOptions) {
      SCOPED_TRACE(options);
      std::vector<Point> points = recordAndReplay(g, options, c.command);
      std::vector<std::string> bad = rewriteViolations(points, c.targets, hadOld, c.doneMark);
      std::string all;
      for (const std::string& b : bad) all += b + "\n";
      EXPECT_TRUE(bad.empty()) << all;
      EXPECT_GT(points.size(), 3u);
    }
  }
}

std::string watched(const std::string& program) { return "vm_watch lw O.K. -- " + program; }

}  // namespace

TEST(PowerCut, RelgenRewrites) {
  GUEST_REQUIRED();
  const std::string relgen = sample("relgen.asm");
  runRewriteCases(
      {
          {"a rewrite", {{"relgen.asm", relgen}}, {"relgen.asm"}, watched("/bin/relgen"), "ok"},
          {"over a killed run's leftovers",
           {{"relgen.asm", relgen}, {"relgen.bak", "stale backup\r\n"}, {"relgen.asm.tmp", "half a tab"}},
           {"relgen.asm"}, watched("/bin/relgen"), "ok"},
      },
      {{RELGEN, "/bin/relgen"}});
}

TEST(PowerCut, TonepatchRewrites) {
  GUEST_REQUIRED();
  const std::string exchsimu = sample("exchsimu.asm");
  runRewriteCases(
      {
          {"a rewrite", {{"exchsimu.asm", exchsimu}}, {"exchsimu.asm"}, watched("/bin/tonepatch"), "ok"},
          {"over a killed run's leftovers",
           {{"exchsimu.asm", exchsimu}, {"exchsimu.bak", exchsimu.substr(0, 100)}, {"exchsimu.asm.tmp", "x"}},
           {"exchsimu.asm"}, watched("/bin/tonepatch"), "ok"},
      },
      {{TONEPATCH, "/bin/tonepatch"}});
}

TEST(PowerCut, HexoutConversions) {
  GUEST_REQUIRED();
  std::string capture;
  for (int i = 0; i < 3000; ++i) capture += static_cast<char>((i * 7 + i / 256) & 0xff);
  runRewriteCases(
      {
          {"a first conversion", {{"board.bin", capture}}, {"board.asc"}, "/bin/hexout board.bin", "exit"},
          {"an old text replaced", {{"board.bin", capture}, {"board.asc", "0 1 2\r\n"}}, {"board.asc"},
           "/bin/hexout board.bin", "exit"},
      },
      {{HEXOUT, "/bin/hexout"}});
}

// The check has teeth: a writer that renames its text over the file
// without syncing it first is caught, once ext4 does not rescue it.
TEST(PowerCut, AWriterThatSkipsItsFsyncIsCaught) {
  GUEST_REQUIRED();
  TempDir images;
  Guest g(pcGuest(images, {{VM_BADWRITE, "/bin/vm_badwrite"}}));
  ASSERT_TRUE(g.booted()) << g.why();
  std::string oldText, newText;
  for (int i = 0; i < 200; ++i) oldText += "old line " + std::to_string(i) + "\r\n";
  for (int i = 0; i < 300; ++i) newText += "new line " + std::to_string(i) + "\r\n";
  std::string command = watched("/bin/vm_badwrite data.txt /tmp/case/text");
  ASSERT_TRUE(g.put("/tmp/text", newText));
  ASSERT_TRUE(prepare(g, {{"data.txt", oldText}}, {"data.txt"}, "cp /tmp/text /tmp/case/text && " + command));
  std::vector<Point> points = recordAndReplay(g, "noauto_da_alloc", command);
  std::vector<std::string> bad = rewriteViolations(points, {"data.txt"}, {"data.txt"}, "ok");
  ASSERT_FALSE(bad.empty());
  EXPECT_NE(bad[0].find("data.txt is other"), std::string::npos) << bad[0];
  std::printf("caught: %s\n", bad[0].c_str());
}

namespace {

// The capture file at each point: a prefix of what the board sent, at least
// as long as the last sync that had completed (the marks "sync:SIZE"), and
// all of it once sercap has ended.
std::vector<std::string> captureViolations(const std::vector<Point>& points, size_t sent, int* syncs) {
  std::vector<std::string> bad;
  long synced = -1;
  bool ended = false;
  *syncs = 0;
  for (const Point& p : points) {
    if (p.kind == "mark" && p.mark.rfind("sync:", 0) == 0) {
      synced = std::max(synced, std::atol(p.mark.c_str() + 5));
      ++*syncs;
    }
    if (p.kind == "mark" && p.mark == "exit") ended = true;
    if (p.mount != 0) bad.push_back(where(p) + ": the file system does not mount:\n" + p.why);
    if (p.fsck != 0) bad.push_back(where(p) + ": e2fsck -fn finds it unclean:\n" + p.why);
    auto it = p.files.find("out.bin");
    if (it == p.files.end()) {
      if (synced >= 0 || ended)
        bad.push_back(where(p) + ": no out.bin " + (ended ? "after sercap ended" : "after it was synced"));
      continue;
    }
    long size = it->second.first;
    if (!it->second.second.count("prefix")) bad.push_back(where(p) + ": out.bin is no prefix of what was sent");
    if (size < synced)
      bad.push_back(where(p) + ": out.bin holds " + std::to_string(size) + " bytes, " + std::to_string(synced) +
                    " were synced");
    if (ended && size != static_cast<long>(sent))
      bad.push_back(where(p) + ": out.bin holds " + std::to_string(size) + " bytes after sercap ended, of " +
                    std::to_string(sent));
  }
  if (!ended) bad.push_back("no mark \"exit\" in the log");
  return bad;
}

}  // namespace

// sercap's capture file follows the capture, synced about once a second:
// the board's bytes arrive on the guest's first UART, in batches, each waited for
// in the file before the next.
TEST(PowerCut, SercapCaptureFile) {
  GUEST_REQUIRED();
  TempDir images;
  GuestOptions o = pcGuest(images, {{SERCAP1, "/bin/sercap1"}, {VM_SYNCMARK, "/lib/vm_syncmark.so"}});
  addFirstUart(o, "board");
  Guest g(o);
  ASSERT_TRUE(g.booted()) << g.why();
  const int batches = 4;
  const size_t batch = 1500;
  std::string sent;
  for (size_t i = 0; i < batches * batch; ++i) sent += static_cast<char>((i * 13 + i / 251) & 0xff);
  int board = g.connect("board");
  ASSERT_GE(board, 0);
  ASSERT_EQ(g.run("rm -rf /tmp/case && mkdir -p /tmp/case/before /tmp/case/old /tmp/case/new").status, 0);
  ASSERT_TRUE(g.put("/tmp/case/sent", sent));
  for (const char* options : mountOptions) {
    SCOPED_TRACE(options);
    GuestRun r = g.run(std::string("powercut setup && powercut begin '") + options +
                       "' && rm -f /tmp/pc/keys /tmp/pc/status && mkfifo /tmp/pc/keys &&"
                       // Keys come from a pipe held open until Esc.
                       "{ sleep 100000 >/tmp/pc/keys & echo $! >/tmp/pc/holder; } &&"
                       "cd /mnt/disk/work && (VM_SYNCMARK_DEVICE=lw VM_SYNCMARK_FILE=out.bin "
                       "LD_PRELOAD=/lib/vm_syncmark.so sercap1 out.bin </tmp/pc/keys >/tmp/pc/screen 2>/tmp/pc/err;"
                       " echo $? >/tmp/pc/status) >/dev/null 2>&1 &");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The port is open once sercap's 0x00 comes.
    char nul = 1;
    pollfd p{board, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << g.run("cat /tmp/pc/err").out;
    ASSERT_EQ(read(board, &nul, 1), 1);
    ASSERT_EQ(nul, '\0');
    for (int b = 1; b <= batches; ++b) {
      ASSERT_EQ(write(board, sent.data() + (b - 1) * batch, batch), static_cast<ssize_t>(batch));
      r = g.run("while [ \"$(wc -c </mnt/disk/work/out.bin || echo 0)\" -lt " + std::to_string(b * batch) +
                " ]; do sleep 0.05; done");
      ASSERT_EQ(r.status, 0) << r.err;
    }
    r = g.run(
        "printf '\\033' >/tmp/pc/keys; while [ ! -e /tmp/pc/status ]; do sleep 0.05; done;"
        "kill $(cat /tmp/pc/holder); cat /tmp/pc/status; powercut end");
    EXPECT_EQ(r.out, "0\n") << r.err << g.run("cat /tmp/pc/err").out;
    r = g.run("powercut replay", 600);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Point> points = parsePoints(r.out);
    int syncs = 0;
    std::vector<std::string> bad = captureViolations(points, sent.size(), &syncs);
    std::string all;
    for (const std::string& b : bad) all += b + "\n";
    EXPECT_TRUE(bad.empty()) << all;
    // Each batch was synced before the next came.
    EXPECT_GE(syncs, batches);
    std::printf("%s: %zu points, %d syncs\n", *options ? options : "defaults", points.size(), syncs);
  }
  close(board);
}
