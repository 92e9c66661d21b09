// The driver over the Linux backend, with a pseudo-terminal that the test
// makes standing for the serial device of COM1: the master side is the
// board.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "async.h"
#include "machine_hooks.h"
#include "driver_state.h"
#include "linux_hooks.h"
#include "run.h"
#include "serialwait.h"

namespace {

// What the master side can read within `ms` milliseconds of quiet.
std::string drain(int fd, int ms) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  while (poll(&p, 1, ms) > 0) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

class AsyncLinux : public ::testing::Test {
 protected:
  TempDir dir;
  char oldCwd[PATH_MAX] = {};
  int master = -1;

  void SetUp() override {
    ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    // The tables of ports are this test's own (none, unless it writes one).
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    machine_reset();
    resetDriver();
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(symlink(ptsname(master), "com1"), 0);
  }

  void TearDown() override {
    Async_Close();
    machine_reset();
    if (master >= 0) close(master);
    EXPECT_EQ(chdir(oldCwd), 0);
  }

  void peerWrite(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Bytes through the handler and Async_Receive, as sercap's loop takes
  // them: one per pass, waiting when there is nothing.
  std::string receive(size_t count) {
    std::string got;
    while (got.size() < count) {
      unsigned char b;
      if (Async_Receive(&b)) got += static_cast<char>(b);
      else if (waitOnce(5000) <= 0) break;
    }
    return got;
  }
};

TEST_F(AsyncLinux, OpenSetsTheTerminal) {
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  EXPECT_EQ(Async_Base, 0x3F8);
  termios t;
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B1200);
  EXPECT_EQ(cfgetispeed(&t), B1200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK));
  EXPECT_FALSE(t.c_oflag & OPOST);
}

TEST_F(AsyncLinux, LineFormats) {
  // A pseudo-terminal keeps only the speed and the stop bits of a format
  // (it is always 8 bits without parity); the rest is checked on the
  // termios bits the stand-in asks for.
  struct Case {
    const char* name;
    uint32_t rate;
    int data, stop, parity;
    unsigned speed;
    tcflag_t cflag;  // CSIZE | CSTOPB | PARENB | PARODD | CMSPAR
  } cases[] = {
      {"9600 7E2", 9600, 7, 2, 1, 9600, CS7 | CSTOPB | PARENB},
      {"300 5O1", 300, 5, 1, 2, 300, CS5 | PARENB | PARODD},
      {"7200 8N1, no B constant", 7200, 8, 1, 0, 7200, CS8},
      {"2000 6N1: divisor 58", 2000, 6, 1, 0, 1986, CS6},
      {"115200 8N2", 115200, 8, 2, 0, 115200, CS8 | CSTOPB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Async_Open(0, c.rate, c.data, c.stop, c.parity, 0), 1);
    termios t;
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(t.c_cflag & CSTOPB, c.cflag & CSTOPB);
    EXPECT_EQ(linux_speed(master), c.speed);
    unsigned char lcr = port_in(Async_Base + UART_LCR);
    EXPECT_EQ(linux_line_cflag(uart_format(lcr)), c.cflag);
  }
}

TEST_F(AsyncLinux, BytesArriveInOrder) {
  Async_Set_Buffer_Size(2048);
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  std::string all;
  for (int i = 0; i < 256; i++) all += static_cast<char>(i);
  all += std::string("\0\xff\n\r\x1b", 5);
  peerWrite(all);
  EXPECT_EQ(receive(all.size()), all);
  EXPECT_EQ(Async_Buffer_Char(0), 0);
}

TEST_F(AsyncLinux, LongBurstLosesNothing) {
  // The board sends faster than any line could; the device's buffer holds
  // what the driver has not taken yet.
  Async_Set_Buffer_Size(2048);
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  std::string all(60010, 0);
  for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  std::thread board([&] {
    size_t done = 0;
    while (done < all.size()) {
      ssize_t r = write(master, all.data() + done, std::min<size_t>(4096, all.size() - done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
  });
  std::string got = receive(all.size());
  board.join();
  EXPECT_EQ(got.size(), all.size());
  EXPECT_TRUE(got == all);
  EXPECT_EQ(Async_Buffer_Overflow, 0);
  // The stand-in hands over one byte at a time, as fast as they are taken.
  EXPECT_LE(Async_MaxBufferUsed, 2);
}

TEST_F(AsyncLinux, SendReachesThePeer) {
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  const unsigned char bytes[] = {0x00, 'A', 0xFF, '\n'};
  for (unsigned char c : bytes) EXPECT_EQ(Async_Send(c), 1);
  EXPECT_EQ(drain(master, 500), std::string("\0A\xff\n", 4));
}

TEST_F(AsyncLinux, LoopbackStaysOffTheDevice) {
  Async_Test(1);
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  const unsigned char bytes[] = {0x55, 0x00};
  for (unsigned char c : bytes) {
    ASSERT_EQ(Async_Send(c), 1);
    unsigned char b = 0xAA;
    ASSERT_EQ(Async_Receive(&b), 1);
    EXPECT_EQ(b, c);
  }
  EXPECT_EQ(drain(master, 200), "");
  // The line's bytes do not reach a UART in loopback.
  peerWrite("z");
  waitOnce(200);
  unsigned char b;
  EXPECT_EQ(Async_Receive(&b), 0);
}

TEST_F(AsyncLinux, CloseUnhooksAndMasks) {
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  EXPECT_EQ(vector_get(0x0C), Async_Isr);
  EXPECT_EQ(port_in(I8088_IMR) & 0x10, 0);
  Async_Close();
  EXPECT_EQ(vector_get(0x0C), nullptr);
  EXPECT_EQ(port_in(I8088_IMR) & 0x10, 0x10);
  // Bytes that come now wait in the device; nothing takes them.
  peerWrite("late");
  EXPECT_EQ(waitOnce(200), 0);
  EXPECT_EQ(Async_Buffer_Used, 0);
}

TEST_F(AsyncLinux, AbsentPortIsRefused) {
  // COM2's path does not exist.
  EXPECT_EQ(bios_serial_base(1), 0);
  EXPECT_EQ(Async_Open(1, 1200, 8, 1, 0, 0), 0);
  EXPECT_EQ(Async_Open_Flag, 0);
}

}  // namespace
