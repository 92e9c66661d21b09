// The table of serial ports: every form of line, good and bad, and which
// table gives each port its device.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "porttable.h"
#include "run.h"

namespace {

struct Parsed {
  bool ok;
  int errLine;
  std::string reason;
  PortTable t;
};

Parsed parse(const std::string& text) {
  Parsed p{};
  char reason[256] = "";
  p.ok = portTableParse(text.data(), text.size(), &p.t, &p.errLine, reason, sizeof reason) == 1;
  p.reason = reason;
  return p;
}

}  // namespace

TEST(PortTable, LinesGoodAndBad) {
  struct Case {
    const char* name;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.text);
    EXPECT_EQ(p.ok, c.errLine == 0);
    EXPECT_EQ(p.errLine, c.errLine);
    if (!p.ok) {
      EXPECT_EQ(p.reason, c.reason);
      continue;
    }
    for (int com = 1; com <= 4; com++) {
      const PortEntry& e = p.t.com[com - 1];
      if (com != c.com) {
        EXPECT_EQ(e.line, 0) << "COM" << com;
        continue;
      }
      EXPECT_NE(e.line, 0);
      if (!c.device) continue;
      EXPECT_EQ(e.none, std::string(c.device) == "none");
      EXPECT_EQ(e.device, std::string(e.none ? "" : c.device));
    }
  }
}

TEST(PortTable, EachPortFromTheFirstTableThatNamesIt) {
  TempDir d;
  std::string user = d.file("user"), system = d.file("system");
  writeFile(user, "# mine\nCOM1 = /dev/ttyUSB0\nCOM3 = none\n");
  writeFile(system, "COM1 = /dev/ttyS5\r\nCOM2 = /dev/ttyUSB1\r\nCOM3 = /dev/ttyS2\r\n");
  const char* builtIn[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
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
    portsDescribe(p, i, said, sizeof said);
    EXPECT_EQ(said, want[i].said);
  }

  // No tables at all, or none there: the build's devices.
  std::string nothing = d.file("nothing");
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
  chmod(closed.c_str(), 0);
  bool root = geteuid() == 0;
  const char* builtIn[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  struct Case {
    const char* name;
    std::string first, second;
    std::string broken;
  } const cases[] = {
      {"the user's", bad, good, bad + ":2: no \"=\" after COM1"},
      {"the system's, after a good one", good, bad, bad + ":2: no \"=\" after COM1"},
      {"a folder", folder, good, folder + ": not a regular file"},
      {"one that may not be read", closed, good, root ? "" : closed + ": Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.broken.empty()) continue;
    const char* tables[] = {c.first.c_str(), c.second.c_str()};
    Ports p;
    EXPECT_EQ(portsFind(tables, 2, builtIn, &p), 0);
    EXPECT_EQ(p.broken, c.broken);
    for (const PortSource& s : p.com) EXPECT_EQ(s.device, std::string());
  }
}
