// The terminal's bytes as DOS key codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_keys.h"

namespace {

// Empties the decoder's queue, oldest code first. The loop ends on a negative result and not on 0,
// because 0 is itself a code: Up comes out as 0 and then 0x48.
std::vector<int> drainCodes(KeyDecoder* d) {
  std::vector<int> out;
  for (int c; (c = keyTake(d)) >= 0;) out.push_back(c);
  return out;
}

// Feeds the bytes all at one moment, then lets the Esc wait run out.
std::vector<int> decode(const std::string& bytes) {
  KeyDecoder d;
  // The cast keeps a byte such as 0xff at 255; where char is signed it would otherwise become -1.
  for (char c : bytes) keyFeed(&d, static_cast<unsigned char>(c), 1000);
  std::vector<int> before = drainCodes(&d);
  // The earliest moment at which a waiting Esc counts as a key by itself; one millisecond sooner
  // it would still be held. Codes from before and after this are joined, so the table does not
  // show which of them had to wait.
  keyExpire(&d, 1000 + keyEscWaitMs);
  std::vector<int> after = drainCodes(&d);
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// An unknown or broken sequence must vanish whole without taking the next key along, hence the x
// after many of them. What cuts a sequence short still counts: Esc [ Enter gives only 13, while
// Esc Enter gives 27 and 13.
TEST(KeyDecoder, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
  } cases[] = {
      {"printable", "a1Z~", {'a', '1', 'Z', '~'}},
      {"Enter", "\r", {13}},
      {"Ctrl-J", "\n", {10}},
      {"Backspace as DEL", "\x7f", {8}},
      {"Backspace as Ctrl-H", "\b", {8}},
      {"Ctrl-Z", "\x1a", {26}},
      {"NUL", std::string(1, '\0'), {0}},
      {"high byte", "\xff\x80", {0xff, 0x80}},
      {"Esc alone", "\x1b", {27}},
      {"Esc Esc", "\x1b\x1b", {27, 27}},
      {"Esc then Enter", "\x1b\r", {27, 13}},
      {"Up", "\x1b[A", {0, 0x48}},
      {"Down", "\x1b[B", {0, 0x50}},
      {"Right", "\x1b[C", {0, 0x4d}},
      {"Left", "\x1b[D", {0, 0x4b}},
      {"Home xterm", "\x1b[H", {0, 0x47}},
      {"End xterm", "\x1b[F", {0, 0x4f}},
      {"Up application mode", "\x1bOA", {0, 0x48}},
      {"Home application mode", "\x1bOH", {0, 0x47}},
      {"End application mode", "\x1bOF", {0, 0x4f}},
      {"Home VT220", "\x1b[1~", {0, 0x47}},
      {"Ins", "\x1b[2~", {0, 0x52}},
      {"Del", "\x1b[3~", {0, 0x53}},
      {"End VT220", "\x1b[4~", {0, 0x4f}},
      {"PgUp", "\x1b[5~", {0, 0x49}},
      {"PgDn", "\x1b[6~", {0, 0x51}},
      {"Home rxvt", "\x1b[7~", {0, 0x47}},
      {"End rxvt", "\x1b[8~", {0, 0x4f}},
      {"F1 xterm", "\x1bOP", {0, 0x3b}},
      {"F4 xterm", "\x1bOS", {0, 0x3e}},
      {"F1 VT220", "\x1b[11~", {0, 0x3b}},
      {"F5 VT220", "\x1b[15~", {0, 0x3f}},
      {"F6", "\x1b[17~", {0, 0x40}},
      {"F10", "\x1b[21~", {0, 0x44}},
      {"F11", "\x1b[23~", {0, 0x85}},
      {"F12", "\x1b[24~", {0, 0x86}},
      {"F1 Linux console", "\x1b[[A", {0, 0x3b}},
      {"F5 Linux console", "\x1b[[E", {0, 0x3f}},
      {"Shift-Tab", "\x1b[Z", {0, 0x0f}},
      {"keys around a sequence", "a\x1b[Ab", {'a', 0, 0x48, 'b'}},
      {"two sequences", "\x1b[A\x1b[3~", {0, 0x48, 0, 0x53}},
      {"modified key dropped", "\x1b[1;5Ax", {'x'}},
      {"unknown tilde key dropped", "\x1b[99~x", {'x'}},
      {"unknown final dropped", "\x1b[qx", {'x'}},
      {"unknown SS3 dropped", "\x1bOzx", {'x'}},
      {"unknown Linux F-key dropped", "\x1b[[Zx", {'x'}},
      {"Alt-key dropped", "\x1bxy", {'y'}},
      {"overlong sequence dropped", "\x1b[" + std::string(40, '1') + "~x", {'x'}},
      {"cut short by Enter", "\x1b[\r", {13}},
      {"cut short by Esc", "\x1b[\x1b[B", {0, 0x50}},
      {"cut short, then nothing", "\x1b[1", {}},
      {"SS3 cut short, then nothing", "\x1bO", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << c.name;
}

TEST(KeyDecoder, EscWaitsForWhatFollows) {
  KeyDecoder d;
  keyFeed(&d, 27, 5000);
  EXPECT_EQ(keyReady(&d), 0);
  // The deadline is a point in time on the caller's clock, not a remaining wait.
  EXPECT_EQ(keyDeadline(&d), 5000 + keyEscWaitMs);
  keyExpire(&d, 5000 + keyEscWaitMs - 1);
  EXPECT_EQ(keyReady(&d), 0);
  // The rest of the sequence, split across reads but in time.
  keyFeed(&d, '[', 5000 + keyEscWaitMs - 1);
  keyFeed(&d, 'A', 5000 + keyEscWaitMs - 1);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{0, 0x48}));
  // With no key half read there is no deadline, which reads as -1.
  EXPECT_EQ(keyDeadline(&d), -1);

  // The same decoder again, now with nothing after the Esc: at the deadline it becomes code 27.
  keyFeed(&d, 27, 6000);
  keyExpire(&d, 6000 + keyEscWaitMs);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{27}));
  EXPECT_EQ(keyDeadline(&d), -1);
}

// At the end of input no time has to pass: a lone Esc becomes 27 at once, but Esc [ is a sequence
// without its end and gives nothing.
TEST(KeyDecoder, EndOfInputSettlesAHalfReadKey) {
  KeyDecoder d;
  keyFeed(&d, 27, 0);
  keyFinish(&d);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{27}));
  keyFeed(&d, 27, 0);
  keyFeed(&d, '[', 0);
  keyFinish(&d);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{}));
}

// One decoder is filled and emptied five times, so later rounds start further along the queue than
// the first.
TEST(KeyDecoder, QueueKeepsOrderAcrossItsWrap) {
  KeyDecoder d;
  std::vector<int> want;
  for (int round = 0; round < 5; round++) {
    // Room for two codes is asked for because an extended key puts in a pair.
    while (keyRoom(&d) >= 2) {
      int c = static_cast<int>(want.size() % 100) + 1;
      keyFeed(&d, static_cast<unsigned char>(c), 0);
      want.push_back(c);
    }
    EXPECT_EQ(keyReady(&d), keyQueueSpace - 2);
    std::vector<int> got = drainCodes(&d);
    // The list of expected codes grows over all rounds, so only its tail, as long as what was
    // drained, belongs to this one. An empty drain would match an empty tail; the count checked
    // above rules that out.
    EXPECT_EQ(got, std::vector<int>(want.end() - static_cast<long>(got.size()), want.end()));
  }
}

}  // namespace
