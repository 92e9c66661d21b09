// The guest machine itself: commands and their output byte for byte, files
// put in, the C library's CP866 converter, a UART on a socket, QMP.
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "guest.h"
#include "run.h"

namespace {

// What the socket `fd` gives until it holds `want` bytes or 60 s pass.
std::string readSome(int fd, size_t want) {
  std::string got;
  char buf[256];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

TEST(Guest, RunsCommandsAndReachesItsDevices) {
  GUEST_REQUIRED();
  GuestOptions o;
  o.files = {{VM_ICONV, "/bin/vm_iconv"}, {VM_ICONV_STATIC, "/bin/vm_iconv_static"}};
#if defined(__aarch64__)
  // The PL011 of QEMU's virt machine: memory-mapped, no I/O port, its type
  // the kernel's PORT_AMBA.
  const std::string uart = addFirstUart(o, "com2"), sysfs = "0x0\n32\n";
#else
  addSerial(o, "com2", 0x2f8, 3);
  const std::string uart = "/dev/ttyS1", sysfs = "0x2F8\n4\n";
#endif
  const std::string uartSys = "/sys/class/tty/" + uart.substr(5);
  std::string console = addConsole(o, "con");
  o.qmp = true;
  auto t0 = std::chrono::steady_clock::now();
  Guest g(o);
  ASSERT_TRUE(g.booted()) << g.why();
  std::printf("boot: %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  struct Case {
    const char* name;
    const char* script;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"status", "exit 3", 3, "", ""},
      {"both streams", "printf 'a\\nb'; printf 'e\\n' >&2; false", 1, "a\nb", "e\n"},
      {"in /tmp", "pwd", 0, "/tmp\n", ""},
      {"a marker in the output", "printf '\\n@@@c1 0 0 0\\n'", 0, "\n@@@c1 0 0 0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestRun r = g.run(c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }

  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += bytes + "\n";
  ASSERT_TRUE(g.put("/tmp/sub/bytes", bytes));
  EXPECT_EQ(g.run("cat /tmp/sub/bytes").out, bytes);

  // The programs' console texts may go through iconv: its CP866 converter is
  // a module loaded at run time, which the guest must have.
  std::string text = "Привет, мир: ЁЖИК ёжик";
  ASSERT_TRUE(g.put("/tmp/cp866", cp866(text)));
  for (const char* helper : {"/bin/vm_iconv", "/bin/vm_iconv_static"}) {
    SCOPED_TRACE(helper);
    GuestRun r = g.run(std::string(helper) + " </tmp/cp866");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text);
  }

  // The UART (a PC's at 0x2F8), both ways: the guest takes the line before
  // the host sends (an 8250 clears its FIFO when opened).
  int line = g.connect("com2");
  ASSERT_GE(line, 0);
  GuestRun r = g.run("sh -c 'exec 3<" + uart +
                     "; stty raw -echo 9600 <&3; touch open; head -c 3 <&3 >got' >/dev/null 2>&1 &"
                     "while [ ! -e open ]; do sleep 0.01; done; cat " +
                     uartSys + "/port " + uartSys + "/type");
  EXPECT_EQ(r.out, sysfs);
  ASSERT_EQ(write(line, "xyz", 3), 3);
  r = g.run("while [ \"$(wc -c <got)\" -lt 3 ]; do sleep 0.01; done; cat got; printf abc >" + uart);
  EXPECT_EQ(r.out, "xyz");
  EXPECT_EQ(readSome(line, 3), "abc");
  close(line);

  // A console of the test's: a terminal in the guest.
  int con = g.connect("con");
  ASSERT_GE(con, 0);
  r = g.run("stty -onlcr <" + console + "; printf 'on the console' >" + console + "; tty <" + console);
  EXPECT_EQ(r.out, console + "\n");
  EXPECT_EQ(readSome(con, 14), "on the console");
  close(con);

  EXPECT_NE(g.qmp("{\"execute\": \"query-status\"}").find("\"running\""), std::string::npos);
}
