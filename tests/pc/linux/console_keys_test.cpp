// The terminal's bytes as DOS key codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_keys.h"

namespace {

// Empties the queue: it takes codes until keyTake answers with a negative number, so a second call
// straight after it returns nothing. The tests that reuse one decoder rely on this to keep the
// codes of one step out of the next.
std::vector<int> drainCodes(KeyDecoder* d) {
  std::vector<int> out;
  // The test is for >= 0, not > 0, because 0 is a code too: Up comes out as 0 and then 72, and
  // stopping at the 0 would lose the 72.
  for (int c; (c = keyTake(d)) >= 0;) out.push_back(c);
  return out;
}

// Feeds the bytes all at one moment, then lets the Esc wait run out.
std::vector<int> decode(const std::string& bytes, bool utf8 = false) {
  // A new decoder for each call, so a case that ends in the middle of a sequence cannot spoil the
  // one after it.
  KeyDecoder d;
  if (utf8) {
    // EXPECT, not ASSERT: a fatal assertion returns from its function without a value, which does
    // not compile in one that returns a vector.
    EXPECT_EQ(keyTextUtf8(&d), 1);
  }
  // Where char is signed, a byte such as 0xe9 would be negative without the cast. All bytes carry
  // the same time, 1000, so only the bytes themselves can settle a sequence here, not the wait.
  for (char c : bytes) keyFeed(&d, static_cast<unsigned char>(c), 1000);
  std::vector<int> before = drainCodes(&d);
  // This is the first moment at which the wait counts as over; EscWaitsForWhatFollows shows that
  // one millisecond less changes nothing. For a lone Esc the codes before it are empty and those
  // after it are {27}.
  keyExpire(&d, 1000 + keyEscWaitMs);
  std::vector<int> after = drainCodes(&d);
  // The two lists are joined, so a case says which codes come and in what order, but not whether
  // they came before or after the wait.
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// The codes are one flat list: a key with an extended code takes two entries, 0 and its number. A
// std::string made from a bare literal stops at the first NUL, so the cases with a zero byte give
// a length, as in the 7 of the X10 mouse case.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<int> codes;
};

// Every form a terminal sends, in a terminal whose text is single-byte.
TEST(KeyDecoder, Table) {
  // Most cases of something dropped end in x: getting exactly {'x'} shows that no byte of the
  // sequence leaked out as text and that the decoder was back at plain text in time for the next
  // key. xterm's modifier is 1 plus a sum of Shift 1, Alt 2, Ctrl 4 and Meta 8, so 7 is Alt with
  // Ctrl, and the expected 155 is the code of Alt+Left. Literals such as "\x1b" "a" are split
  // because a hex escape takes every hex digit after it, and \x1ba would be one number.
  const Case cases[] = {
      // Text.
      {"printable", "a1Z~", {'a', '1', 'Z', '~'}},
      {"Enter", "\r", {13}},
      {"Ctrl-J", "\n", {10}},
      {"Backspace as DEL", "\x7f", {8}},
      {"Backspace as Ctrl-H", "\b", {8}},
      {"Ctrl-Z", "\x1a", {26}},
      {"Ctrl-\\ is a key", "\x1c", {28}},
      {"Ctrl-@ as the PC gave it", std::string(1, '\0'), {0, 3}},
      {"high bytes as they are", "\xff\x80\x9c", {0xff, 0x80, 0x9c}},
      // Esc.
      {"Esc alone", "\x1b", {27}},
      {"Esc Esc", "\x1b\x1b", {27, 27}},
      {"Esc then Enter", "\x1b\r", {27, 13}},
      {"Esc, then Alt with a key", "\x1b\x1bx", {27, 0, 45}},
      // Cursor and function keys.
      {"Up", "\x1b[A", {0, 72}},
      {"Down", "\x1b[B", {0, 80}},
      {"Right", "\x1b[C", {0, 77}},
      {"Left", "\x1b[D", {0, 75}},
      {"Home xterm", "\x1b[H", {0, 71}},
      {"End xterm", "\x1b[F", {0, 79}},
      {"keypad 5 xterm", "\x1b[E", {0, 76}},
      {"keypad 5 Linux console", "\x1b[G", {0, 76}},
      {"Up application mode", "\x1bOA", {0, 72}},
      {"Home application mode", "\x1bOH", {0, 71}},
      {"End application mode", "\x1bOF", {0, 79}},
      {"Home VT220", "\x1b[1~", {0, 71}},
      {"Ins", "\x1b[2~", {0, 82}},
      {"Del", "\x1b[3~", {0, 83}},
      {"End VT220", "\x1b[4~", {0, 79}},
      {"PgUp", "\x1b[5~", {0, 73}},
      {"PgDn", "\x1b[6~", {0, 81}},
      {"Home rxvt", "\x1b[7~", {0, 71}},
      {"End rxvt", "\x1b[8~", {0, 79}},
      {"F1 xterm", "\x1bOP", {0, 59}},
      {"F4 xterm", "\x1bOS", {0, 62}},
      {"F1 VT220", "\x1b[11~", {0, 59}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F6", "\x1b[17~", {0, 64}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F11", "\x1b[23~", {0, 133}},
      {"F12", "\x1b[24~", {0, 134}},
      {"F1 Linux console", "\x1b[[A", {0, 59}},
      {"F5 Linux console", "\x1b[[E", {0, 63}},
      {"Shift+Tab", "\x1b[Z", {0, 15}},
      {"Shift+Tab Linux console", "\x1b\t", {0, 15}},
      // xterm's modifier parameter.
      {"Shift+F1", "\x1b[1;2P", {0, 84}},
      {"Ctrl+F1", "\x1b[1;5P", {0, 94}},
      {"Alt+F1", "\x1b[1;3P", {0, 104}},
      {"Shift+F5", "\x1b[15;2~", {0, 88}},
      {"Ctrl+F10", "\x1b[21;5~", {0, 103}},
      {"Alt+F10", "\x1b[21;3~", {0, 113}},
      {"Shift+F11", "\x1b[23;2~", {0, 135}},
      {"Shift+F12", "\x1b[24;2~", {0, 136}},
      {"Ctrl+F11", "\x1b[23;5~", {0, 137}},
      {"Ctrl+F12", "\x1b[24;5~", {0, 138}},
      {"Alt+F11", "\x1b[23;3~", {0, 139}},
      {"Alt+F12", "\x1b[24;3~", {0, 140}},
      {"Ctrl+Left", "\x1b[1;5D", {0, 115}},
      {"Ctrl+Right", "\x1b[1;5C", {0, 116}},
      {"Ctrl+End", "\x1b[1;5F", {0, 117}},
      {"Ctrl+Home", "\x1b[1;5H", {0, 119}},
      {"Ctrl+Up", "\x1b[1;5A", {0, 141}},
      {"Ctrl+Down", "\x1b[1;5B", {0, 145}},
      {"Ctrl+PgUp", "\x1b[5;5~", {0, 132}},
      {"Ctrl+PgDn", "\x1b[6;5~", {0, 118}},
      {"Ctrl+Ins", "\x1b[2;5~", {0, 146}},
      {"Ctrl+Del", "\x1b[3;5~", {0, 147}},
      {"Ctrl+keypad 5", "\x1b[1;5E", {0, 143}},
      {"Alt+Home", "\x1b[1;3H", {0, 151}},
      {"Alt+Up", "\x1b[1;3A", {0, 152}},
      {"Alt+PgUp", "\x1b[5;3~", {0, 153}},
      {"Alt+Left", "\x1b[1;3D", {0, 155}},
      {"Alt+Right", "\x1b[1;3C", {0, 157}},
      {"Alt+End", "\x1b[1;3F", {0, 159}},
      {"Alt+Down", "\x1b[1;3B", {0, 160}},
      {"Alt+PgDn", "\x1b[6;3~", {0, 161}},
      {"Alt+Ins", "\x1b[2;3~", {0, 162}},
      {"Alt+Del", "\x1b[3;3~", {0, 163}},
      {"Shift+Up is Up", "\x1b[1;2A", {0, 72}},
      {"Shift+Del is Del", "\x1b[3;2~", {0, 83}},
      {"Ctrl before Shift", "\x1b[1;6P", {0, 94}},
      {"Alt before Ctrl", "\x1b[1;7D", {0, 155}},
      {"Meta as Alt", "\x1b[1;9A", {0, 152}},
      {"Shift+F1 SS3 form", "\x1bO2P", {0, 84}},
      {"Ctrl+F2 SS3 form", "\x1bO5Q", {0, 95}},
      {"Alt+F3 SS3 form with 1;", "\x1bO1;3R", {0, 106}},
      // rxvt.
      {"Shift+Up rxvt", "\x1b[a", {0, 72}},
      {"Ctrl+Up rxvt", "\x1bOa", {0, 141}},
      {"Ctrl+Left rxvt", "\x1bOd", {0, 115}},
      {"Shift+Home rxvt", "\x1b[7$", {0, 71}},
      {"Ctrl+Home rxvt", "\x1b[7^", {0, 119}},
      {"Ctrl+PgDn rxvt", "\x1b[6^", {0, 118}},
      {"Ctrl+F1 rxvt", "\x1b[11^", {0, 94}},
      {"Ctrl+Shift+F2 rxvt", "\x1b[12@", {0, 95}},
      {"Shift+F3 rxvt and Linux console", "\x1b[25~", {0, 86}},
      {"Shift+F5 rxvt and Linux console", "\x1b[28~", {0, 88}},
      {"Shift+F10 rxvt and Linux console", "\x1b[34~", {0, 93}},
      {"Shift+F11 rxvt", "\x1b[23$", {0, 135}},
      {"Ctrl+F12 rxvt", "\x1b[24^", {0, 138}},
      {"Alt+Up rxvt", "\x1b\x1b[A", {0, 152}},
      {"Alt+F1 rxvt", "\x1b\x1bOP", {0, 104}},
      {"Alt+F1 Linux console form", "\x1b\x1b[[A", {0, 104}},
      // Alt with a key.
      {"Alt+a", "\x1b" "a", {0, 30}},
      {"Alt+A", "\x1b" "A", {0, 30}},
      {"Alt+q", "\x1bq", {0, 16}},
      {"Alt+m", "\x1bm", {0, 50}},
      {"Alt+1", "\x1b" "1", {0, 120}},
      {"Alt+0", "\x1b" "0", {0, 129}},
      {"Alt+!", "\x1b!", {0, 120}},
      {"Alt+-", "\x1b-", {0, 130}},
      {"Alt+=", "\x1b=", {0, 131}},
      {"Alt+;", "\x1b;", {0, 39}},
      {"Alt+/", "\x1b/", {0, 53}},
      {"Alt+Backspace as DEL", "\x1b\x7f", {0, 14}},
      {"Alt+Backspace as Ctrl-H", "\x1b\b", {0, 14}},
      {"Alt+Space dropped", "\x1b x", {'x'}},
      {"Alt with a high byte dropped", "\x1b\xe9x", {'x'}},
      // Sequences that stand for no PC key.
      {"Shift+keypad 5 dropped", "\x1b[1;2Ex", {'x'}},
      {"modifier out of range dropped", "\x1b[1;17Ax", {'x'}},
      {"modifier 0 dropped", "\x1b[1;0Ax", {'x'}},
      {"unknown tilde key dropped", "\x1b[99~x", {'x'}},
      {"unknown final dropped", "\x1b[qx", {'x'}},
      {"unknown SS3 dropped", "\x1bOzx", {'x'}},
      {"unknown Linux F-key dropped", "\x1b[[Zx", {'x'}},
      {"three numbers dropped", "\x1b[27;5;9~x", {'x'}},
      {"CSI u dropped", "\x1b[97;5ux", {'x'}},
      {"device attributes reply", "\x1b[?1;2cx", {'x'}},
      {"cursor position reply", "\x1b[12;40Rx", {'x'}},
      {"mode report with $ y", "\x1b[4;2$yx", {'x'}},
      {"private mode report", "\x1b[?2004;2$yx", {'x'}},
      {"intermediate byte", "\x1b[1 qx", {'x'}},
      {"overlong sequence dropped", "\x1b[" + std::string(40, '1') + "~x", {'x'}},
      {"stray ST dropped", "\x1b\\x", {'x'}},
      // Mouse reports.
      {"X10 mouse", "\x1b[M !!x", {'x'}},
      {"X10 mouse with any bytes", std::string("\x1b[M\x00\xff\x1bx", 7), {'x'}},
      {"SGR mouse press", "\x1b[<0;12;5Mx", {'x'}},
      {"SGR mouse release", "\x1b[<0;12;5mx", {'x'}},
      {"urxvt mouse", "\x1b[32;12;5Mx", {'x'}},
      // Strings.
      {"OSC ended by BEL", "\x1b]11;rgb:ffff/ffff/ffff\x07x", {'x'}},
      {"OSC ended by ST", "\x1b]10;rgb:0/0/0\x1b\\x", {'x'}},
      {"OSC with high bytes", "\x1b]l\xd0\x97\x07x", {'x'}},
      {"OSC ended by 8-bit ST", "\x1b]0;t\x9cx", {'x'}},
      {"DCS", "\x1bP>|xterm(370)\x1b\\x", {'x'}},
      {"APC", "\x1b_Gi=1;OK\x1b\\x", {'x'}},
      {"PM", "\x1b^pm\x1b\\x", {'x'}},
      {"SOS", "\x1bXsos\x1b\\x", {'x'}},
      {"string cut by Esc", "\x1b]11;rgb\x1b[A", {0, 72}},
      {"string cut by a control", "\x1b]11;\rx", {13, 'x'}},
      // Cut short.
      {"cut short by Enter", "\x1b[\r", {13}},
      {"cut short by Esc", "\x1b[\x1b[B", {0, 80}},
      {"cut short by a high byte", "\x1b[1\xe9", {0xe9}},
      {"cut short, then nothing", "\x1b[1", {}},
      {"SS3 cut short, then nothing", "\x1bO", {}},
      {"mouse cut short", "\x1b[M!", {}},
      {"string cut short", "\x1b]11;", {}},
      {"string ended by half an ST", "\x1b]0;t\x1b", {}},
      {"Alt rxvt cut short", "\x1b\x1b[", {}},
      // Together.
      {"keys around a sequence", "a\x1b[Ab", {'a', 0, 72, 'b'}},
      {"two sequences", "\x1b[A\x1b[3~", {0, 72, 0, 83}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << c.name;
}

// Text from a UTF-8 terminal goes out as code page 866.
TEST(KeyDecoder, Utf8TextAsCp866) {
  // CP866 keeps the small letters in two runs, а to п from 0xa0 and р to я from 0xe0, so "ажпря"
  // tests both sides of the gap. The letter М is the bytes d0 9c: here the 9c belongs to the
  // letter and the string runs on to its BEL, whereas in the single-byte table a bare 9c ends it.
  // The Cyrillic literals need a compiler that stores them as UTF-8.
  const Case cases[] = {
      {"ASCII as it is", "a1~\r", {'a', '1', '~', 13}},
      {"Cyrillic capitals", "АЖЯ", {0x80, 0x86, 0x9f}},
      {"Cyrillic small", "ажпря", {0xa0, 0xa6, 0xaf, 0xe0, 0xef}},
      {"Ё and ё", "Ёё", {0xf0, 0xf1}},
      {"number sign", "№", {0xfc}},
      {"box drawing", "═■", {0xcd, 0xfe}},
      {"no-break space", "\xc2\xa0", {0xff}},
      {"mixed", "aЖ\x1b[Aж", {'a', 0x86, 0, 72, 0xa6}},
      {"Euro sign dropped", "€x", {'x'}},
      {"Latin é dropped", "éx", {'x'}},
      {"four-byte character dropped", "\xf0\x9f\x98\x80x", {'x'}},
      {"C1 control dropped", "\xc2\x9bx", {'x'}},
      {"stray continuation dropped", "\x80x", {'x'}},
      {"lead byte cut short", "\xd0x", {'x'}},
      {"lead byte cut by Esc", "\xd0\x1b[A", {0, 72}},
      {"lead byte at the end", "\xd0", {}},
      {"overlong form dropped", "\xc0\xb0x", {'x'}},
      {"surrogate dropped", "\xed\xa0\x80x", {'x'}},
      {"byte that begins nothing", "\xf8x", {'x'}},
      {"Alt with a Cyrillic letter dropped", "\x1bжx", {'x'}},
      {"Alt with a character cut short", "\x1b\xd0x", {'x'}},
      {"0x9c inside a character, not ST", "\x1b]0;М\x07x", {'x'}},
      {"Ctrl-@", std::string(1, '\0'), {0, 3}},
  };
  // decode also lets the wait run out, so the case with a lead byte at the end shows that half a
  // character is not sent later either.
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, true), c.codes) << c.name;
}

// The caller passes in every time, so the test reads no clock and can stand exactly on either side
// of the deadline.
TEST(KeyDecoder, EscWaitsForWhatFollows) {
  KeyDecoder d;
  keyFeed(&d, 27, 5000);
  EXPECT_EQ(keyReady(&d), 0);
  // The deadline is a point in time, not a length: the moment of the Esc plus the wait.
  EXPECT_EQ(keyDeadline(&d), 5000 + keyEscWaitMs);
  keyExpire(&d, 5000 + keyEscWaitMs - 1);
  EXPECT_EQ(keyReady(&d), 0);
  // The rest of the sequence, split across reads but in time.
  keyFeed(&d, '[', 5000 + keyEscWaitMs - 1);
  // The final byte completes the sequence, so the Esc held since 5000 comes out as part of Up and
  // not as a 27.
  keyFeed(&d, 'A', 5000 + keyEscWaitMs - 1);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{0, 72}));
  // -1 means that nothing is waiting on time.
  EXPECT_EQ(keyDeadline(&d), -1);

  // The same decoder again, now with nothing after the Esc: at the deadline itself it becomes a
  // key.
  keyFeed(&d, 27, 6000);
  keyExpire(&d, 6000 + keyEscWaitMs);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{27}));
  EXPECT_EQ(keyDeadline(&d), -1);

  // A character split across reads has no deadline: the next byte settles it.
  KeyDecoder u;
  // The choice of text is kept in the decoder, so this one is set to UTF-8 while d stays
  // single-byte.
  keyTextUtf8(&u);
  keyFeed(&u, 0xd0, 7000);
  EXPECT_EQ(keyDeadline(&u), -1);
  // d0 96 is U+0416, Ж, which CP866 has at 0x86. The two bytes are 2000 ms apart and still make
  // one letter.
  keyFeed(&u, 0x96, 9000);
  EXPECT_EQ(drainCodes(&u), (std::vector<int>{0x86}));
}

// A terminal of a single-byte set other than code page 866: each of its
// letters becomes the CP866 byte of that letter; one CP866 lacks is dropped;
// ASCII, control keys and sequences are as in any terminal.
TEST(KeyDecoder, SingleByteCharacterSets) {
  // The codes are worked out by letter, not by byte: 0xe1 in KOI8-R is capital А and must give
  // 0x80, while 0xc6 in CP1251 is Ж and must give 0x86.
  struct SetCase {
    const char* charset;
    std::string bytes;
    std::vector<int> codes;
  } cases[] = {
      {"KOI8-R", "\xf6\xd6\xe1\xc1x", {0x86, 0xa6, 0x80, 0xa0, 'x'}},   // Жж Аа
      {"KOI8-R", "\x98\x99y", {'y'}},                                  // ≤ ≥: not in CP866
      {"KOI8-R", "\xb3\xa3\x1b[A", {0xf0, 0xf1, 0, 72}},               // Ёё, then Up
      {"CP1251", "\xc6\xe6\xa8\xb8", {0x86, 0xa6, 0xf0, 0xf1}},         // Жж Ёё
      {"CP1251", "\x80\x88z", {'z'}},                                  // Ђ €: not in CP866
      {"CP1251", "\x1b\xc6", {}},                                       // Alt with a letter: no PC code
  };
  for (auto& c : cases) {
    KeyDecoder d;
    // The set is chosen before the first byte is fed, and 1 says that the name was accepted.
    EXPECT_EQ(keyText(&d, c.charset), 1) << c.charset;
    for (char b : c.bytes) keyFeed(&d, static_cast<unsigned char>(b), 1000);
    keyExpire(&d, 1000 + keyEscWaitMs);
    // Several cases share a set's name, so the message prints the bytes as well to tell which one
    // failed.
    EXPECT_EQ(drainCodes(&d), c.codes) << c.charset << " " << testing::PrintToString(c.bytes);
  }
}

// A string that never ends swallows the keys after it only for a moment:
// keyEscWaitMs after its Esc, or keySequenceMax bytes, whichever comes first.
TEST(KeyDecoder, StringThatNeverEndsIsGivenUp) {
  KeyDecoder d;
  for (char c : std::string("\x1b]11;rgb")) keyFeed(&d, static_cast<unsigned char>(c), 1000);
  // Nothing has ended the string, so the wait alone drops it: none of its bytes may show up beside
  // the x below.
  keyExpire(&d, 1000 + keyEscWaitMs);
  EXPECT_EQ(keyDeadline(&d), -1);
  keyFeed(&d, 'x', 1200);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{'x'}));

  // The first two bytes of each input count towards the bound. With keySequenceMax - 2 bytes after
  // them the limit is reached without an end, so what follows is text. With one byte fewer, the
  // terminator is the last byte allowed and still ends the sequence. An Esc in that last place is
  // dropped with the string, so the backslash after it is a plain character, not half of an ST or
  // an Alt key.
  struct Long {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
  } cases[] = {
      {"string at the bound", "\x1b]" + std::string(keySequenceMax - 2, 'a') + "bc", {'b', 'c'}},
      {"string ended at the bound", "\x1b]" + std::string(keySequenceMax - 3, 'a') + "\x07x", {'x'}},
      {"its Esc at the bound", "\x1b]" + std::string(keySequenceMax - 3, 'a') + "\x1b\\x", {'\\', 'x'}},
      {"CSI at the bound", "\x1b[" + std::string(keySequenceMax - 2, '1') + "2~x", {'2', '~', 'x'}},
      {"CSI ended at the bound", "\x1b[" + std::string(keySequenceMax - 3, '1') + "~x", {'x'}},
  };
  // decode gives every byte the same time, so here the length alone makes the decoder give up.
  for (const Long& c : cases) EXPECT_EQ(decode(c.bytes), c.codes) << c.name;
}

// No time passes in this test: keyFinish alone settles what is held. Going on with the same
// decoder also shows that it takes new input afterwards.
TEST(KeyDecoder, EndOfInputSettlesAHalfReadKey) {
  KeyDecoder d;
  keyFeed(&d, 27, 0);
  keyFinish(&d);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{27}));
  keyFeed(&d, 27, 0);
  // The second Esc might still begin an Alt sequence in rxvt's form, so both are held until the
  // end and then come out as two keys.
  keyFeed(&d, 27, 0);
  keyFinish(&d);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{27, 27}));
  keyFeed(&d, 27, 0);
  keyFeed(&d, '[', 0);
  // With the '[' a sequence has begun, so it is dropped whole and yields neither a 27 nor a '['.
  keyFinish(&d);
  EXPECT_EQ(drainCodes(&d), (std::vector<int>{}));
}

// One decoder serves all five rounds, so each later round goes on from the state the earlier one
// left.
TEST(KeyDecoder, QueueKeepsOrderAcrossItsWrap) {
  KeyDecoder d;
  std::vector<int> want;
  for (int round = 0; round < 5; round++) {
    while (keyRoom(&d) >= 2) {
      // The values run from 1 to 100, which leaves out 0, a byte that gives two codes, and 127,
      // which would come out as 8. The 27 among them comes out as itself because the next byte,
      // 28, is a control that cannot join an Esc; a round must not stop right after the 27, or it
      // would still be held when the codes are drained.
      int c = static_cast<int>(want.size() % 100) + 1;
      keyFeed(&d, static_cast<unsigned char>(c), 0);
      want.push_back(c);
    }
    // The loop stops with room for a single code, which is one short of the most the next test
    // allows, keyQueueSpace - 1.
    EXPECT_EQ(keyReady(&d), keyQueueSpace - 2);
    std::vector<int> got = drainCodes(&d);
    // want keeps growing over the rounds while got holds one round only, so got is compared with
    // the tail of want of the same length.
    EXPECT_EQ(got, std::vector<int>(want.end() - static_cast<long>(got.size()), want.end()));
  }
}

// Esc Esc x gives three codes from one byte; keyRoom keeps room for them.
TEST(KeyDecoder, RoomHoldsWhatAnEscOwes) {
  KeyDecoder d;
  // The first two bytes put nothing in the queue, and the x then adds 27, 0 and 45 at once.
  // keyRoom must therefore count what the held Escs may still add, or the x would find too little
  // space.
  const std::string pattern = "\x1b\x1bx";
  size_t fed = 0;
  while (keyRoom(&d) / 2 >= 1) keyFeed(&d, static_cast<unsigned char>(pattern[fed++ % 3]), 0);
  // The loop can stop at any point of the pattern, so one or two Escs may still be held. They
  // enter the queue here without a look at keyRoom.
  keyFinish(&d);
  std::vector<int> want;
  // One triple for each whole pattern, then a 27 for each Esc left over. With fed at 8, i takes 0
  // and 3 for six codes, and the remainder of 2 adds two more.
  for (size_t i = 0; i + 3 <= fed; i += 3) want.insert(want.end(), {27, 0, 45});
  if (fed % 3 >= 1) want.push_back(27);
  if (fed % 3 == 2) want.push_back(27);
  // Checked before draining, while the queue is at its fullest; the comparison after it shows that
  // no code was lost or overwritten.
  EXPECT_LE(keyReady(&d), keyQueueSpace - 1);
  EXPECT_EQ(drainCodes(&d), want);
}

}  // namespace
