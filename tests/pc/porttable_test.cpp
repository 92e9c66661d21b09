// The table of serial ports: every form of line, good and bad, its edits
// as a property over the reader's own lines, which table gives each port
// its device, and the tables that are there but cannot be trusted or read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "porttable.h"
#include "run.h"
#include "standing.h"

#include <algorithm>
#include <functional>

namespace {

// The outcome of one parse, held by value so that a test can keep two at once, as the edit test
// does with the table before and after. t is worth reading only when ok is true; errLine and
// reason tell about a refusal.
struct Parsed {
  bool ok;
  int errLine;
  std::string reason;
  PortTable t;
};

// Runs the reader over text held in memory. The value-initialised result makes errLine 0 and the
// ports unnamed before the call, and the size is passed beside the pointer, so a NUL byte is part
// of the table instead of its end. Only a return of exactly 1 counts as success. The reason is
// copied into a string because its buffer dies with this call.
Parsed parse(const std::string& text) {
  Parsed p{};
  char reason[256] = "";
  p.ok = portTableParse(text.data(), text.size(), &p.t, &p.errLine, reason, sizeof reason) == 1;
  p.reason = reason;
  return p;
}

}  // namespace

TEST(PortTable, LinesGoodAndBad) {
  const char* const crInside = "a CR inside the line (lines end in LF or CR LF, a bare CR only at the very end)";
  struct Case {
    const char* name;
    // A std::string and not a C string, so that the NUL row can hold all of its 10 bytes: the
    // eight of "COM1 = a", the NUL and the "b".
    std::string text;
    int com;             // the port the text names (1..4), 0: none of them
    const char* device;  // its device; "none" for a port marked absent
    int errLine;         // 0: the text is good
    const char* reason;
  } const cases[] = {
      {"empty", "", 0, "", 0, ""},
      {"blank lines and comments", "\n  \t\n# COM1 = /dev/ttyS0\n   # indented\n", 0, "", 0, ""},
      {"the plain form", "COM1 = /dev/ttyUSB0\n", 1, "/dev/ttyUSB0", 0, ""},
      {"no blanks", "COM2=/dev/ttyUSB1", 2, "/dev/ttyUSB1", 0, ""},
      {"any case", "cOm3 = ttyX", 3, "ttyX", 0, ""},
      {"blanks and tabs at the ends", " \tCOM4\t=\t /dev/ttyACM0 \t\n", 4, "/dev/ttyACM0", 0, ""},
      {"CR LF", "# a table\r\nCOM1 = /dev/ttyS1\r\n", 1, "/dev/ttyS1", 0, ""},
      {"a comment after the device", "COM1 = /dev/ttyS1 # the old PC's", 1, "/dev/ttyS1", 0, ""},
      {"a blank inside the device", "COM1 = my ports/one", 1, "my ports/one", 0, ""},
      {"a by-id name", "COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 1,
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 0, ""},
      {"none", "COM2 = none", 2, "none", 0, ""},
      {"NONE in capitals", "COM2 = NONE\r\n", 2, "none", 0, ""},
      {"a line of 1024 bytes", "COM1 = " + std::string(1017, 'd'), 1, nullptr, 0, ""},
      {"no equals sign", "# ports\n\nCOM1 /dev/ttyS0\n", 0, "", 3, "no \"=\" after COM1"},
      {"nothing after it", "COM3 =   ", 0, "", 1, "nothing after \"=\" for COM3 (a device, or none)"},
      {"only a comment after it", "COM3 = # later", 0, "", 1, "nothing after \"=\" for COM3 (a device, or none)"},
      {"a port past COM4", "COM5 = /dev/ttyUSB0", 0, "", 1, "no port COM5 (the table has COM1 .. COM4)"},
      {"COM0", "COM0=x", 0, "", 1, "no port COM0 (the table has COM1 .. COM4)"},
      {"COM10", "COM10 = x", 0, "", 1, "no port COM10 (the table has COM1 .. COM4)"},
      {"no port name", "= /dev/ttyS0", 0, "", 1, "\"\" is not COM1 .. COM4"},
      {"another word", "LPT1 = /dev/lp0", 0, "", 1, "\"LPT1\" is not COM1 .. COM4"},
      {"the same port twice", "COM1 = a\ncom1 = b\n", 0, "", 2, "COM1 a second time (first on line 1)"},
      {"a line of 1025 bytes", "COM2 = x\nCOM1 = " + std::string(1018, 'd') + "\n", 0, "", 2,
       "longer than 1024 bytes"},
      {"a NUL byte", std::string("COM1 = a\0b", 10), 0, "", 1, "a NUL byte (the table is text)"},
      // Lines that end in bare CRs are one line: every port after the first
      // would be hidden in its device or in a comment.
      {"bare CRs as line ends", "COM1 = /dev/null\rCOM2 = /dev/zero\r", 0, "", 1, crInside},
      {"bare CRs after a comment", "# mine\rCOM2 = /dev/zero\r", 0, "", 1, crInside},
      {"a CR before CR LF", "COM2 = /dev/zero\r\r\n", 0, "", 1, crInside},
      {"a CR inside a later line", "COM1 = a\r\nCOM2 = b\rc\r\n", 0, "", 2, crInside},
      {"a bare CR at the very end", "COM2 = /dev/zero\r", 2, "/dev/zero", 0, ""},
      {"an escape in a device", "COM3 = /dev/a\x1b[2Jb\n", 0, "", 1, "a control character (0x1b) in COM3's device"},
      {"a tab inside a device", "COM4 = /dev/a\tb\n", 0, "", 1, "a control character (0x09) in COM4's device"},
      {"DEL in a device", "COM4 = /dev/ab\x7f", 0, "", 1, "a control character (0x7f) in COM4's device"},
      {"an escape in a comment", "COM1 = /dev/a # \x1b[1mmine\x1b[m\n", 1, "/dev/a", 0, ""},
      {"letters of any set in a device", "COM1 = /dev/\xd0\x96\x9b\xc2\x9b\n", 1, "/dev/\xd0\x96\x9b\xc2\x9b", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.text);
    // Success and a line number exclude each other: a good text must leave errLine at 0, and a bad
    // one must name its line, counted from 1.
    EXPECT_EQ(p.ok, c.errLine == 0);
    EXPECT_EQ(p.errLine, c.errLine);
    if (!p.ok) {
      EXPECT_EQ(p.reason, c.reason);
      continue;
    }
    // All four ports are looked at, not just the one named, so an entry that lands in the wrong
    // slot shows up. With com at 0 no port matches, and each of the four must be unnamed.
    for (int com = 1; com <= 4; com++) {
      const PortEntry& e = p.t.com[com - 1];
      if (com != c.com) {
        EXPECT_EQ(e.line, 0) << "COM" << com;
        continue;
      }
      EXPECT_NE(e.line, 0);
      if (!c.device) continue;
      // The word none, in either case, becomes a flag and leaves the device empty; it must never
      // come through as a device called "none" or "NONE".
      EXPECT_EQ(e.none, std::string(c.device) == "none");
      EXPECT_EQ(e.device, std::string(e.none ? "" : c.device));
    }
  }
}

// Each port is looked up on its own, so one result can mix the user's table, the system's and the
// built-in devices. COM3 is the telling case: "none" in the user's table is an answer and ends the
// search, so the system's /dev/ttyS2 for it is not used. COM4 is in neither table and falls to the
// built-in device.
TEST(PortTable, EachPortFromTheFirstTableThatNamesIt) {
  TempDir d;
  std::string user = d.file("user"), system = d.file("system");
  writeFile(user, "# mine\nCOM1 = /dev/ttyUSB0\nCOM3 = none\n");
  writeFile(system, "COM1 = /dev/ttyS5\r\nCOM2 = /dev/ttyUSB1\r\nCOM3 = /dev/ttyS2\r\n");
  const char* builtIn[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  // The order of this array is the precedence: the user's table comes before the system's, and
  // COM1, which both name, shows it.
  const char* tables[] = {user.c_str(), system.c_str()};
  Ports p;
  ASSERT_EQ(portsFind(tables, 2, builtIn, &p), 1);
  EXPECT_EQ(p.broken, std::string());
  struct Want {
    const char* device;
    std::string from;
    bool none;
    std::string said;
  } const want[4] = {
      {"/dev/ttyUSB0", user + ":2", false, "COM1 is /dev/ttyUSB0, from " + user + ":2"},
      {"/dev/ttyUSB1", system + ":2", false, "COM2 is /dev/ttyUSB1, from " + system + ":2"},
      {"", user + ":3", true, "COM3 is none, from " + user + ":3"},
      {"/dev/ttyS3", "built in", false, "COM4 is /dev/ttyS3, built in"},
  };
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(p.com[i].device, std::string(want[i].device));
    EXPECT_EQ(p.com[i].from, want[i].from);
    EXPECT_EQ(p.com[i].none, want[i].none);
    char said[2200];
    // The index counts from 0 but the text names the port from 1: index 0 must give "COM1 is ...".
    portsDescribe(p, i, said, sizeof said);
    EXPECT_EQ(said, want[i].said);
  }

  // No tables at all, or none there: the build's devices.
  std::string nothing = d.file("nothing");
  // A null entry and a path where no file exists are both passed over without an error. The same
  // Ports is used again, so the call must also replace what the first search left in it.
  const char* missing[] = {nullptr, nothing.c_str()};
  ASSERT_EQ(portsFind(missing, 2, builtIn, &p), 1);
  for (int i = 0; i < 4; i++) EXPECT_EQ(p.com[i].device, std::string(builtIn[i]));
}

// A table that cannot be understood or read leaves every port absent, even
// those that another table or the build would give a device.
TEST(PortTable, ABrokenTableGivesNoPortAtAll) {
  TempDir d;
  std::string good = d.file("good"), bad = d.file("bad"), folder = d.file("folder"), closed = d.file("closed");
  writeFile(good, "COM1 = /dev/ttyUSB0\n");
  writeFile(bad, "COM2 = /dev/ttyUSB1\nCOM1 /dev/ttyS0\n");
  mkdir(folder.c_str(), 0755);
  writeFile(closed, "COM1 = /dev/ttyUSB0\n");
  // Mode 0 stops an ordinary user from opening the file, but root reads it all the same. That row
  // therefore has an empty expectation when the test runs as root, and the loop passes over it.
  chmod(closed.c_str(), 0);
  bool root = geteuid() == 0;
  const char* builtIn[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  struct Case {
    const char* name;
    std::string first, second;
    // The start of the expected message, not the whole of it: the row for the closed file stops
    // inside its parenthesis. Empty means that the case cannot be made here and is skipped.
    std::string broken;
  } const cases[] = {
      {"the user's", bad, good, bad + ":2: no \"=\" after COM1"},
      {"the system's, after a good one", good, bad, bad + ":2: no \"=\" after COM1"},
      {"a folder", folder, good, folder + ": is a folder, not a file"},
      {"one that may not be read", closed, good,
       root ? "" : closed + ": Permission denied (the table is " + std::string(getlogin() ? getlogin() : "?") + "'s, mode 0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.broken.empty()) continue;
    const char* tables[] = {c.first.c_str(), c.second.c_str()};
    Ports p;
    // The order of the two tables does not matter here: a good table in front does not rescue the
    // search, though it gives COM1 a device by itself.
    EXPECT_EQ(portsFind(tables, 2, builtIn, &p), 0);
    EXPECT_EQ(std::string(p.broken).substr(0, c.broken.size()), c.broken);
    for (const PortSource& s : p.com) EXPECT_EQ(s.device, std::string());
  }
}

// The reader and the editor take a table's lines alike: whatever the
// lines and their ends (LF, CR LF; the last one also a bare CR, or none),
// a table with one port set, marked none or removed reads again with that
// port so and every other port as before; the line replaced keeps its
// comment.
TEST(PortTable, AnEditedTableGivesEveryOtherPortAsBefore) {
  // Lines that name no port and that the reader must accept. One of them looks like an entry
  // behind its #, so an editor that merely searched for "COM1" would change the wrong line.
  const std::vector<std::string> fillers = {"", "  \t", "# my ports", "   # COM1 = /dev/ttyS9", "#", "# \x1b[1mbold\x1b[m"};
  // N is the port's number.
  const std::vector<std::string> forms = {"COMN = /dev/ttyUSBN", "comN=/dev/my port N", "  COMN\t=\tnone # N old",
                                          "ComN = xN   # mine\t\x1b"};
  const char* ends[] = {"\n", "\r\n"};
  // A bare CR, or no end at all, is possible only on the last line; between two lines a bare CR
  // would join them into one, which the reader refuses.
  const char* lastEnds[] = {"\n", "\r\n", "\r", ""};
  // The fixed seed gives the same numbers on each run, so a table that fails can be had again.
  std::mt19937 random(30);
  int tables = 0;
  for (int round = 0; round < 400; round++) {
    std::vector<std::string> lines;
    for (int com = 1; com <= 4; com++) {
      // About a third of the ports are left out, so the edits below meet both cases: a line to
      // replace and a port to add.
      if (random() % 3 == 0) continue;
      std::string line = forms[random() % forms.size()];
      // Puts the port's digit in place of each N, one per turn until none is left. For port 2,
      // "COMN = /dev/ttyUSBN" becomes "COM2 = /dev/ttyUSB2", so a device that ends up with the
      // wrong port is seen at once.
      for (size_t at; (at = line.find('N')) != std::string::npos;) line[at] = static_cast<char>('0' + com);
      lines.push_back(line);
    }
    for (size_t n = random() % 4; n > 0; n--) lines.push_back(fillers[random() % fillers.size()]);
    // Without the shuffle the ports would stand in rising order with the fillers after them, and
    // an edit in the middle of comments would not be tried.
    std::shuffle(lines.begin(), lines.end(), random);
    std::string text;
    for (size_t i = 0; i < lines.size(); i++)
      text += lines[i] + (i + 1 < lines.size() ? ends[random() % 2] : lastEnds[random() % 4]);
    Parsed before = parse(text);
    // The generator must make only tables that the reader takes; otherwise the comparison with the
    // table before the edit would mean nothing.
    ASSERT_TRUE(before.ok) << before.reason;
    tables++;
    for (int com = 1; com <= 4; com++) {
      // The three edits are a device, the word none and a null pointer, which removes the port's
      // line. Each starts again from the same text, not from the result of the edit before.
      for (const char* value : {"/dev/serial/by-id/usb-FTDI-if00", "none", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(testing::Message() << "COM" << com << " = " << (value ? value : "(removed)") << " in \""
                                        << text << "\"");
        std::string edited;
        bool changed = portTableEdit(text, com, value, "\n", &edited);
        Parsed after = parse(edited);
        ASSERT_TRUE(after.ok) << after.reason << " in \"" << edited << "\"";
        for (int other = 1; other <= 4; other++) {
          // Whether the port is named is compared, but not its line number, since adding or
          // removing a line can move the ones after it.
          const PortEntry &was = before.t.com[other - 1], &is = after.t.com[other - 1];
          if (other == com) continue;
          EXPECT_EQ(is.line != 0, was.line != 0) << "COM" << other;
          EXPECT_EQ(is.none, was.none) << "COM" << other;
          EXPECT_EQ(std::string(is.device), was.device) << "COM" << other;
        }
        const PortEntry& set = after.t.com[com - 1];
        EXPECT_EQ(set.line != 0, value != nullptr);
        if (value) {
          EXPECT_EQ(set.none ? "none" : std::string(set.device), value);
        }
        // Setting a port counts as a change even if its line said the same already, such as none
        // over none. Removing one is a change only if the table named it.
        EXPECT_EQ(changed, value || before.t.com[com - 1].line);
        // A comment can be carried over only when there was a line before and there is one after.
        if (!value || !before.t.com[com - 1].line) continue;
        // The old line's comment is the new line's.
        PortLine old{}, now{};
        // Walks the old text line by line, stepping over each line's bytes and its end, and stops
        // with old at the port's line. The comma drops the result of portLineAt; only the port
        // number it stored decides. The line is sure to be found, as the check above let through
        // only tables that name this port.
        for (size_t at = 0; at < text.size(); at = old.start + old.length + old.end)
          if (portLineAt(text.data(), text.size(), at, &old), old.com == com) break;
        for (size_t at = 0; at < edited.size(); at = now.start + now.length + now.end)
          if (portLineAt(edited.data(), edited.size(), at, &now), now.com == com) break;
        // The comment's offset counts from the start of its line, so the comment runs from there
        // for length less offset bytes. The line end is outside length, so it plays no part in
        // this comparison.
        EXPECT_EQ(edited.substr(now.start + now.comment, now.length - now.comment),
                  text.substr(old.start + old.comment, old.length - old.comment));
      }
    }
  }
  // Each round must have got as far as a parsed table, so the property was tried on all 400.
  EXPECT_EQ(tables, 400);
}

// What the reader takes as a line, and its port, on the ends that matter.
TEST(PortTable, TheReadersLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;  // each line's bytes, its end left out
    // The bytes in each line's end: 1 for LF or a closing bare CR, 2 for CR LF, 0 where the text
    // stops without one. In "x\r\r\n" only the last two bytes are the end, and the CR before them
    // stays in the line.
    std::vector<size_t> ends;
  } const cases[] = {
      {"LF and CR LF", "a\nb\r\nc", {"a", "b", "c"}, {1, 2, 0}},
      {"a bare CR at the end", "COM2 = x\r", {"COM2 = x"}, {1}},
      {"a CR inside is the line's", "COM1 = a\rCOM2 = b\n", {"COM1 = a\rCOM2 = b"}, {1}},
      {"CR CR LF", "x\r\r\n", {"x\r"}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    std::vector<size_t> ends;
    PortLine l{};
    // The next line starts after this one's bytes and its end. For "a\nb\r\nc" the starts are 0, 2
    // and 5, and the next step gives 6, the size, which ends the walk.
    for (size_t at = 0; at < c.text.size(); at = l.start + l.length + l.end) {
      portLineAt(c.text.data(), c.text.size(), at, &l);
      lines.push_back(c.text.substr(l.start, l.length));
      ends.push_back(l.end);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(ends, c.ends);
  }
  // After a last line ending in a bare CR, a new port's line comes on a line
  // of its own, the CR given the table's line end: the old port keeps its
  // device, not "x\r".
  std::string edited;
  // The "\n" passed in is not used here: the table already ends a line in CR LF, and both the old
  // last line and the new one get that.
  ASSERT_TRUE(portTableEdit("# mine\r\nCOM2 = x\r", 1, "/dev/a", "\n", &edited));
  EXPECT_EQ(edited, "# mine\r\nCOM2 = x\r\nCOM1 = /dev/a\r\n");
  // Replacing a line changes only its front: the tab, the comment and even the closing bare CR
  // stay, because nothing follows that would need a line of its own.
  ASSERT_TRUE(portTableEdit("COM1 = old\t# mine\r", 1, "/dev/a", "\n", &edited));
  EXPECT_EQ(edited, "COM1 = /dev/a\t# mine\r");
  // An empty table has no line end to follow, so the one passed in is used.
  ASSERT_TRUE(portTableEdit("", 3, "none", "\r\n", &edited));
  EXPECT_EQ(edited, "COM3 = none\r\n");
}

// A table that is there is read, or it is refused with what is wrong and
// what to do; only no such file (or folder on the way) is no table. Here
// as root: what root may not reach is for the comsetup and sercap tests,
// which run them as another user.
TEST(PortTable, ATableThatIsThereButCannotBeHadIsBroken) {
  struct Case {
    const char* name;
    // Builds the case in a new folder. A failed ASSERT in here leaves only this function, not the
    // test, so the checks after it still run.
    std::function<void(const TempDir&)> setup;
    std::string table;   // in the folder
    // DIR stands for the case's folder, whose path is known only once it has been made; the loop
    // puts it in.
    std::string broken;  // "" for a table read; after "PATH: "
  };
  auto table = [](const TempDir& d, const std::string& name) { writeFile(d.file(name), "COM1 = /dev/ttyUSB0\n"); };
  // Makes the whole path, so "tmp/cfg" gives both folders in one call.
  auto folders = [](const TempDir& d, const std::string& path) {
    ASSERT_EQ(system(("mkdir -p " + d.file(path)).c_str()), 0);
  };
  const Case cases[] = {
      {"none at all", [](const TempDir&) {}, "ports", ""},
      {"no folder on the way", [](const TempDir&) {}, "no/such/ports", ""},
      {"a plain one", [&](const TempDir& d) { table(d, "ports"); }, "ports", ""},
      {"through a link", [&](const TempDir& d) { folders(d, "real"); table(d, "real/ports"); ASSERT_EQ(symlink("real", d.file("cfg").c_str()), 0); },
       "cfg/ports", ""},
      {"a loop of links", [](const TempDir& d) { ASSERT_EQ(symlink("ports", d.file("ports").c_str()), 0); }, "ports",
       "Too many levels of symbolic links (a loop of symbolic links on its way: ls -l "},
      {"a file where a folder is", [&](const TempDir& d) { table(d, "cfg"); }, "cfg/ports",
       "Not a directory (DIR/cfg is no folder: ls -ld DIR/cfg)"},
      {"a FIFO", [](const TempDir& d) { mkfifo(d.file("ports").c_str(), 0644); }, "ports", "is a FIFO, not a file"},
      {"a link to a FIFO", [](const TempDir& d) { mkfifo(d.file("fifo").c_str(), 0644); ASSERT_EQ(symlink("fifo", d.file("ports").c_str()), 0); },
       "ports", "is a FIFO, not a file"},
      {"a device", [](const TempDir& d) { ASSERT_EQ(symlink("/dev/null", d.file("ports").c_str()), 0); }, "ports",
       "is a character device, not a file"},
      {"a folder", [&](const TempDir& d) { folders(d, "ports"); }, "ports", "is a folder, not a file"},
      {"anyone may write it", [&](const TempDir& d) { table(d, "ports"); chmod(d.file("ports").c_str(), 0666); }, "ports",
       "not trusted: anyone may write it (chmod o-w DIR/ports)"},
      {"its group, of others", [&](const TempDir& d) { table(d, "ports"); chmod(d.file("ports").c_str(), 0664); ASSERT_EQ(chown(d.file("ports").c_str(), 0, 5000), 0); },
       "ports", "not trusted: the group 5000 may write it (chmod g-w DIR/ports)"},
      {"its group, of root alone", [&](const TempDir& d) { table(d, "ports"); chmod(d.file("ports").c_str(), 0664); ASSERT_EQ(chown(d.file("ports").c_str(), 0, 0), 0); },
       "ports", ""},
      {"another user may write it, by its ACL",
       [&](const TempDir& d) {
         // The file must exist before it can be given an attribute. The entries let user 4001 read
         // and write, and the mask, also 6, does not take the write away. On a file with an ACL
         // the mode's group bits are the mask, which is why the expected advice is chmod g-w
         // although no group is at fault.
         table(d, "ports");
         ASSERT_TRUE(setAttribute(d.file("ports"), "system.posix_acl_access",
                                  aclBytes({{0x01, 6, 0}, {0x02, 6, 4001}, {0x04, 4, 0}, {0x10, 6, 0}, {0x20, 4, 0}})));
       },
       "ports", "not trusted: others, by its ACL, may write it (getfacl DIR/ports; chmod g-w DIR/ports)"},
      {"another user's", [&](const TempDir& d) { table(d, "ports"); ASSERT_EQ(chown(d.file("ports").c_str(), 4001, 0), 0); }, "ports",
       "not trusted: uid 4001, its owner, may write it (only root's and this user's own are: ls -l DIR/ports)"},
      {"a folder anyone may write", [&](const TempDir& d) { folders(d, "cfg"); table(d, "cfg/ports"); chmod(d.file("cfg").c_str(), 0777); },
       "cfg/ports", "not trusted: anyone may replace it through the folder DIR/cfg (chmod o-w DIR/cfg)"},
      {"a folder of another user's", [&](const TempDir& d) { folders(d, "cfg"); table(d, "cfg/ports"); ASSERT_EQ(chown(d.file("cfg").c_str(), 4001, 0), 0); },
       "cfg/ports", "not trusted: uid 4001, the folder's owner, may replace it through the folder DIR/cfg (only root's and this user's own are: ls -ld DIR/cfg)"},
      {"a link in a folder anyone may write", [&](const TempDir& d) { folders(d, "real"); folders(d, "open"); table(d, "real/ports");
         // The link's target is read from the folder that holds the link, so "../real" leads from
         // open to its neighbour. The table and its own folder are closed to others; what counts
         // is that the link on the way can be replaced in open.
         ASSERT_EQ(symlink("../real", d.file("open/cfg").c_str()), 0); chmod(d.file("open").c_str(), 0777); },
       "open/cfg/ports", "not trusted: anyone may replace it through the folder DIR/open (chmod o-w DIR/open)"},
      {"a sticky folder anyone may write", [&](const TempDir& d) { folders(d, "tmp/cfg"); table(d, "tmp/cfg/ports"); chmod(d.file("tmp").c_str(), 01777); },
       "tmp/cfg/ports", ""},
  };
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the tables other owners (the CI runs as root)";
  const char* builtIn[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, since most of them use the same name, ports, for a file, a link, a
    // FIFO or a folder.
    TempDir d;
    c.setup(d);
    std::string path = d.file(c.table);
    PortTable t;
    char error[portBrokenRoom] = "";
    int ok = portTableRead(path.c_str(), &t, error, sizeof error);
    std::string want = c.broken;
    // Replaces each DIR, as some messages name the folder twice: once in what is wrong and once in
    // the command to run.
    for (size_t at; (at = want.find("DIR")) != std::string::npos;) want.replace(at, 3, d.path);
    if (want.empty()) {
      // The return is 1 for a table that was read and also for one that does not exist, so this
      // does not tell the two apart.
      EXPECT_EQ(ok, 1) << error;
      continue;
    }
    EXPECT_EQ(ok, 0);
    // Compares the path, the two bytes of ": " and the expected text, and lets the message go on
    // after that. The loop of links needs this, as its expected text stops after "ls -l ".
    EXPECT_EQ(std::string(error).substr(0, path.size() + 2 + want.size()), path + ": " + want);
    // Never the next table's port, nor the build's.
    const char* tables[] = {path.c_str(), nullptr};
    Ports p;
    EXPECT_EQ(portsFind(tables, 2, builtIn, &p), 0);
    // The search must pass on the reader's message whole, not only its start, so the user sees the
    // same text whichever of the two calls met the table.
    EXPECT_EQ(p.broken, std::string(error));
    for (const PortSource& s : p.com) EXPECT_EQ(s.device, std::string());
  }
}
