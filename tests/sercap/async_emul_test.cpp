// The driver over the emulated PC: the values it writes and their order, the
// sections it runs with interrupts disabled, and the ring buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "async.h"
#include "driver_state.h"
#include "emul.h"

void PrintTo(const EmulEvent& e, std::ostream* os) {
  static const char* const names[] = {"in", "out", "cli", "sti", "getvec", "setvec", "int"};
  char text[48];
  snprintf(text, sizeof text, "%s %03X %02X", names[static_cast<int>(e.kind)], e.port, e.value);
  *os << text;
}

namespace {

using Trace = std::vector<EmulEvent>;

EmulEvent in(unsigned short port, unsigned char v) { return {EmulKind::In, port, v}; }
EmulEvent out(unsigned short port, unsigned char v) { return {EmulKind::Out, port, v}; }
const EmulEvent cli{EmulKind::Cli, 0, 0};
const EmulEvent sti{EmulKind::Sti, 0, 0};
EmulEvent getvec(unsigned short n) { return {EmulKind::GetVector, n, 0}; }
EmulEvent setvec(unsigned short n) { return {EmulKind::SetVector, n, 0}; }
EmulEvent interrupt(unsigned short n) { return {EmulKind::Interrupt, n, 0}; }

// Stands for whatever handler the vector held before the driver came.
void previousHandler() {}

int count(const Trace& t, const EmulEvent& e) {
  int n = 0;
  for (const EmulEvent& x : t) n += x == e;
  return n;
}

int countKind(const Trace& t, EmulKind k, unsigned short port) {
  int n = 0;
  for (const EmulEvent& x : t) n += x.kind == k && x.port == port;
  return n;
}

class AsyncEmul : public ::testing::Test {
 protected:
  void SetUp() override {
    emul_reset();
    resetDriver();
  }

  // COM1 opened at 1200 8N1, its trace forgotten.
  void openCom1(int modemControl = 0) {
    ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, modemControl), 1);
    emul_clear_trace();
  }
};

TEST_F(AsyncEmul, OpenWritesTheRegistersInOrder) {
  vector_set(0x0C, previousHandler);
  emul_clear_trace();

  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);

  const Trace expected = {
      in(0x3FA, 0x01),                                          // presence: IIR
      out(0x3FB, 0x80), out(0x3F8, 0x60), out(0x3F9, 0x00),     // divisor 96
      out(0x3FB, 0x03),                                         // 8N1, latch closed
      getvec(0x0C),     setvec(0x0C),                           // hooked before unmasking
      cli,                                                      //
      in(0x3FD, 0x60),  in(0x3F8, 0x00),                        // stale status and byte
      in(0x21, 0xB8),   out(0x21, 0xA8),                        // IRQ 4 unmasked
      out(0x3F9, 0x01),                                         // received-data interrupt only
      in(0x3FC, 0x00),  out(0x3FC, 0x08),                       // OUT2; DTR and RTS as they were
      sti,
  };
  EXPECT_EQ(emul_trace(), expected);

  EXPECT_EQ(Async_Port, 1);
  EXPECT_EQ(Async_Base, 0x3F8);
  EXPECT_EQ(Async_Irq, 4);
  EXPECT_EQ(Async_Open_Flag, 1);
  EXPECT_EQ(Modem_Control_Flag, 0);
  EXPECT_EQ(Async_OriginalVector, previousHandler);
  EXPECT_EQ(vector_get(0x0C), Async_Isr);
  EmulUart u = emul_uart(0x3F8);
  EXPECT_EQ(u.divisor, 96);
  EXPECT_EQ(u.lcr, 0x03);
}

TEST_F(AsyncEmul, LineControlByte) {
  struct Case {
    const char* name;
    int data, stop, parity;
    unsigned char lcr;
  } cases[] = {
      {"8N1", 8, 1, 0, 0x03},        {"7E2", 7, 2, 1, 0x1E},       {"5O1", 5, 1, 2, 0x08},
      {"6N1", 6, 1, 0, 0x01},        {"8N2", 8, 2, 0, 0x07},       {"9 data bits: 8", 9, 1, 0, 0x03},
      {"0 data bits: 8", 0, 1, 0, 0x03}, {"parity 3: none", 8, 1, 3, 0x03}, {"0 stop bits: 1", 8, 0, 0, 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emul_reset();
    resetDriver();
    ASSERT_EQ(Async_Open(0, 9600, c.data, c.stop, c.parity, 0), 1);
    const Trace& t = emul_trace();
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(t[2], out(0x3F8, 12));
    EXPECT_EQ(t[3], out(0x3F9, 0));
    EXPECT_EQ(t[4], out(0x3FB, c.lcr));
  }
}

TEST_F(AsyncEmul, EveryRateOfTheTable) {
  for (int row = 0; row < Async_Num_Bauds; row++) {
    uint32_t rate = Async_Baud_Table[row].Baud;
    SCOPED_TRACE(rate);
    emul_reset();
    resetDriver();
    ASSERT_EQ(Async_Open(0, rate, 8, 1, 0, 0), 1);
    // The divisor is the UART clock over the rate, rounded (134 stands for 134.5).
    double exact = 115200.0 / (rate == 134 ? 134.5 : rate);
    EXPECT_EQ(emul_uart(0x3F8).divisor, static_cast<unsigned short>(exact + 0.5));
  }
}

TEST_F(AsyncEmul, IrqVectorAndMaskOfEachBase) {
  struct Case {
    unsigned short base;
    int irq, vector;
    unsigned char maskBit;
  } cases[] = {{0x3F8, 4, 0x0C, 0x10}, {0x2F8, 3, 0x0B, 0x08}, {0x3E8, 4, 0x0C, 0x10}, {0x2E8, 3, 0x0B, 0x08}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    emul_reset();
    resetDriver();
    emul_set_uart(0, c.base, c.irq);
    emul_set_uart(1, 0, 0);
    emul_set_bios(0, c.base);
    vector_set(c.vector, previousHandler);

    ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
    EXPECT_EQ(Async_Irq, c.irq);
    EXPECT_EQ(vector_get(c.vector), Async_Isr);
    EXPECT_EQ(emul_pic().imr, 0xB8 & ~c.maskBit);

    emul_receive(c.base, 0x42);
    unsigned char b = 0;
    EXPECT_EQ(Async_Receive(&b), 1);
    EXPECT_EQ(b, 0x42);
    EXPECT_EQ(count(emul_trace(), interrupt(static_cast<unsigned short>(c.vector))), 1);

    Async_Close();
    EXPECT_EQ(vector_get(c.vector), previousHandler);
    EXPECT_EQ(emul_pic().imr, 0xB8 | c.maskBit);
  }
}

TEST_F(AsyncEmul, RefusedWithoutTouchingAnything) {
  // BIOS entry 0 at index 2, a base of 0x7F8 (IRQ 8) at index 3.
  emul_set_bios(3, 0x7F8);
  emul_set_uart(3, 0x7F8, 7);
  struct Case {
    const char* name;
    int index;
    uint32_t rate;
  } cases[] = {{"BIOS entry 0", 2, 1200}, {"index -1", -1, 1200}, {"index 4", 4, 1200}, {"IRQ beyond 7", 3, 1200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emul_clear_trace();
    EXPECT_EQ(Async_Open(c.index, c.rate, 8, 1, 0, 0), 0);
    EXPECT_TRUE(emul_trace().empty());
    EXPECT_EQ(Async_Open_Flag, 0);
    EXPECT_EQ(Async_Port, 0);
    EXPECT_EQ(Async_Base, 0);
  }
}

TEST_F(AsyncEmul, RateOutsideTheTableWritesNothing) {
  for (uint32_t rate : {0u, 1201u, 230400u, 0x100004B0u}) {
    SCOPED_TRACE(rate);
    emul_clear_trace();
    EXPECT_EQ(Async_Open(0, rate, 8, 1, 0, 0), 0);
    EXPECT_EQ(emul_trace(), Trace{in(0x3FA, 0x01)});
    EXPECT_EQ(Async_Open_Flag, 0);
    EXPECT_EQ(vector_get(0x0C), nullptr);
  }
}

TEST_F(AsyncEmul, NoUartAnswering) {
  // Nothing sits at 0x3E8: the bus reads 0xFF.
  emul_set_bios(2, 0x3E8);
  Async_Buffer_Used = 7;
  Async_Buffer_Overflow = 1;
  EXPECT_EQ(Async_Open(2, 1200, 8, 1, 0, 0), 0);
  EXPECT_EQ(emul_trace(), Trace{in(0x3EA, 0xFF)});
  EXPECT_EQ(Async_Port, 3);
  EXPECT_EQ(Async_Base, 0x3E8);
  EXPECT_EQ(Async_Irq, 4);
  EXPECT_EQ(Async_Open_Flag, 0);
  // The buffer is reset only by an open that finds a UART.
  EXPECT_EQ(Async_Buffer_Used, 7);
  EXPECT_EQ(Async_Buffer_Overflow, 1);
}

TEST_F(AsyncEmul, OneInterruptPerByte) {
  openCom1();
  emul_receive(0x3F8, 0x41);
  const Trace expected = {interrupt(0x0C), sti, in(0x3F8, 0x41), cli, out(0x20, 0x20)};
  EXPECT_EQ(emul_trace(), expected);
  EXPECT_EQ(emul_pic().isr, 0);
  EXPECT_EQ(emul_cpu_enabled(), 1);
  EXPECT_EQ(Async_Buffer_Head, 1);
  EXPECT_EQ(Async_Buffer_Used, 1);
  EXPECT_EQ(Async_Buffer[0], 0x41);
}

TEST_F(AsyncEmul, RingOf2048Slots) {
  Async_Set_Buffer_Size(2048);
  openCom1();
  for (int i = 0; i < 2047; i++) emul_receive(0x3F8, static_cast<unsigned char>(i * 7));
  EXPECT_EQ(Async_Buffer_Char(0), 2047);
  EXPECT_EQ(Async_Buffer_Overflow, 0);

  emul_receive(0x3F8, 0xEE);  // the 2048th: no room
  EXPECT_EQ(Async_Buffer_Overflow, 1);
  EXPECT_EQ(Async_Buffer_Char(0), -1);
  EXPECT_EQ(Async_Buffer_Char(1), 2047);
  EXPECT_EQ(Async_Buffer_Used, 2047);

  for (int i = 0; i < 2047; i++) {
    unsigned char b = 0;
    ASSERT_EQ(Async_Receive(&b), 1) << i;
    ASSERT_EQ(b, static_cast<unsigned char>(i * 7)) << i;
  }
  unsigned char b = 0x5A;
  EXPECT_EQ(Async_Receive(&b), 0);
  EXPECT_EQ(b, 0x5A);
  // The loss is remembered until the buffer is cleared.
  EXPECT_EQ(Async_Buffer_Char(0), -1);
  EXPECT_EQ(Async_Buffer_Char(1), 2047);

  emul_clear_trace();
  Asinc_Clear_Buffer();
  EXPECT_EQ(emul_trace(), (Trace{cli, sti}));
  EXPECT_EQ(Async_Buffer_Char(0), 0);
  EXPECT_EQ(Async_Buffer_Char(1), 0);
  EXPECT_EQ(Async_Buffer_Head, 0);
  EXPECT_EQ(Async_Buffer_Tail, 0);
}

TEST_F(AsyncEmul, OverflowLeavesWaitingBytesAlone) {
  Async_Set_Buffer_Size(4);
  openCom1();
  for (unsigned char c : {'a', 'b', 'c', 'X', 'Y'}) emul_receive(0x3F8, c);
  EXPECT_EQ(Async_Buffer_Char(0), -1);
  std::string got;
  unsigned char b;
  while (Async_Receive(&b)) got += static_cast<char>(b);
  EXPECT_EQ(got, "abc");
  // Room again: the next byte is kept, and the flag stays until an open.
  emul_receive(0x3F8, 'd');
  EXPECT_EQ(Async_Receive(&b), 1);
  EXPECT_EQ(b, 'd');
  EXPECT_EQ(Async_Buffer_Overflow, 1);
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  EXPECT_EQ(Async_Buffer_Overflow, 0);
  EXPECT_EQ(Async_Buffer_Char(1), 0);
}

TEST_F(AsyncEmul, WrapAroundKeepsTheOrder) {
  Async_Set_Buffer_Size(8);
  openCom1();
  unsigned char next = 0, expect = 0;
  for (int round = 0; round < 5; round++) {
    for (int i = 0; i < 5; i++) emul_receive(0x3F8, next++);
    EXPECT_EQ(Async_Buffer_Used, 5);
    for (int i = 0; i < 5; i++) {
      unsigned char b;
      ASSERT_EQ(Async_Receive(&b), 1);
      EXPECT_EQ(b, expect++) << "round " << round;
      EXPECT_LT(Async_Buffer_Tail, 8);
      EXPECT_LT(Async_Buffer_Head, 8);
    }
  }
  EXPECT_EQ(Async_Buffer_Used, 0);
  EXPECT_EQ(Async_Buffer_Char(1), 5);
  // 25 bytes through 8 slots: both indices went round three times.
  EXPECT_EQ(Async_Buffer_Head, 25 % 8);
  EXPECT_EQ(Async_Buffer_Tail, 25 % 8);
}

TEST_F(AsyncEmul, ReceiveOnEmptyLeavesTheByte) {
  unsigned char b = 0xA5;
  EXPECT_EQ(Async_Receive(&b), 0);
  EXPECT_EQ(b, 0xA5);
  openCom1();
  EXPECT_EQ(Async_Receive(&b), 0);
  EXPECT_EQ(b, 0xA5);
  EXPECT_TRUE(emul_trace().empty());
}

TEST_F(AsyncEmul, SendWritesModemControlFirst) {
  struct Case {
    const char* name;
    bool testMode, modemControl, ctsLow, held;
    unsigned char result;
    unsigned char mcr;
    int msrReads, lsrReads;
  } cases[] = {
      {"plain", false, false, false, false, 1, 0x0B, 0, 1},
      {"modem control, CTS up", false, true, false, false, 1, 0x0B, 1, 1},
      {"CTS never comes", false, true, true, false, 0, 0x0B, 32767, 0},
      {"transmitter never empties", false, false, false, true, 0, 0x0B, 0, 32767},
      {"test mode, transmitter never empties", true, false, false, true, 0, 0x1B, 0, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emul_reset();
    resetDriver();
    Async_Test(c.testMode);
    ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, c.modemControl), 1);
    emul_set_modem(0x3F8, c.ctsLow ? 0x00 : 0x10);
    emul_hold_transmitter(0x3F8, c.held);
    emul_clear_trace();

    EXPECT_EQ(Async_Send('k'), c.result);
    const Trace& t = emul_trace();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], out(0x3FC, c.mcr));
    EXPECT_EQ(countKind(t, EmulKind::In, 0x3FE), c.msrReads);
    EXPECT_EQ(countKind(t, EmulKind::In, 0x3FD), c.lsrReads);
    if (c.result) {
      ASSERT_GE(t.size(), 3u);
      EXPECT_EQ((Trace{t.end() - 3, t.end()}), (Trace{cli, out(0x3F8, 'k'), sti}));
      if (!c.testMode) {
        EXPECT_EQ(emul_transmitted(0x3F8), std::vector<unsigned char>{'k'});
      }
    } else {
      EXPECT_EQ(countKind(t, EmulKind::Out, 0x3F8), 0);
      EXPECT_EQ(count(t, cli), 0);
      EXPECT_TRUE(emul_transmitted(0x3F8).empty());
    }
  }
}

TEST_F(AsyncEmul, CloseUndoesTheOpenAndOnlyOnce) {
  vector_set(0x0C, previousHandler);
  openCom1();
  Async_Close();
  const Trace expected = {cli, in(0x21, 0xA8), out(0x21, 0xB8), out(0x3F9, 0x00), out(0x3FC, 0x00), sti, setvec(0x0C)};
  EXPECT_EQ(emul_trace(), expected);
  EXPECT_EQ(Async_Open_Flag, 0);
  EXPECT_EQ(vector_get(0x0C), previousHandler);
  // The line format and divisor stay.
  EXPECT_EQ(emul_uart(0x3F8).divisor, 96);
  EXPECT_EQ(emul_uart(0x3F8).lcr, 0x03);

  emul_clear_trace();
  Async_Close();
  EXPECT_TRUE(emul_trace().empty());

  // A byte now finds the IRQ masked and nothing hooked.
  emul_receive(0x3F8, 1);
  EXPECT_EQ(count(emul_trace(), interrupt(0x0C)), 0);
  EXPECT_EQ(Async_Buffer_Used, 0);
}

TEST_F(AsyncEmul, OpenWhileOpenRestoresTheVectorFirst) {
  vector_set(0x0C, previousHandler);
  vector_set(0x0B, previousHandler);
  openCom1();

  // The same port again: closed, then saved and hooked anew.
  ASSERT_EQ(Async_Open(0, 2400, 8, 1, 0, 0), 1);
  const Trace& t = emul_trace();
  ASSERT_GE(t.size(), 8u);
  EXPECT_EQ((Trace{t.begin(), t.begin() + 8}),
            (Trace{cli, in(0x21, 0xA8), out(0x21, 0xB8), out(0x3F9, 0), out(0x3FC, 0), sti, setvec(0x0C),
                   in(0x3FA, 0x01)}));
  EXPECT_EQ(Async_OriginalVector, previousHandler);
  EXPECT_EQ(vector_get(0x0C), Async_Isr);

  // COM2 while COM1 is open: COM1's vector and mask are put back.
  ASSERT_EQ(Async_Open(1, 1200, 8, 1, 0, 0), 1);
  EXPECT_EQ(vector_get(0x0C), previousHandler);
  EXPECT_EQ(vector_get(0x0B), Async_Isr);
  EXPECT_EQ(Async_OriginalVector, previousHandler);
  EXPECT_EQ(emul_pic().imr, 0xB8 & ~0x08);
  EXPECT_EQ(Async_Port, 2);
  EXPECT_EQ(Async_Base, 0x2F8);
}

TEST_F(AsyncEmul, LoopbackRoundTrip) {
  Async_Test(1);
  openCom1();
  EXPECT_EQ(emul_uart(0x3F8).mcr, 0x18);
  const unsigned char bytes[] = {0x00, 0x5A, 0xFF};
  for (unsigned char c : bytes) {
    ASSERT_EQ(Async_Send(c), 1);
    unsigned char b = 0x11;
    ASSERT_EQ(Async_Receive(&b), 1);
    EXPECT_EQ(b, c);
  }
  EXPECT_EQ(emul_uart(0x3F8).mcr, 0x1B);
  EXPECT_TRUE(emul_transmitted(0x3F8).empty());
  // A byte on the line does not reach a UART in loopback.
  EXPECT_EQ(emul_receive(0x3F8, 'x'), 0);

  // The flag lives across close and open; switched off, the line is used.
  Async_Close();
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  EXPECT_EQ(emul_uart(0x3F8).mcr, 0x18);
  Async_Test(0);
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  EXPECT_EQ(emul_uart(0x3F8).mcr, 0x08);
  ASSERT_EQ(Async_Send('q'), 1);
  EXPECT_EQ(emul_transmitted(0x3F8), std::vector<unsigned char>{'q'});
  EXPECT_EQ(emul_uart(0x3F8).mcr, 0x0B);
}

TEST_F(AsyncEmul, BufferSizeOnlyWithinTheArrayAndWhileClosed) {
  struct Case {
    int size;
    int max;
  } cases[] = {{2048, 2048}, {2, 2}, {4096, 4096}, {4097, 4096}, {1, 4096}, {0, 4096}, {-1, 4096}, {65535, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Async_Buffer_Max = 4096;
    Async_Set_Buffer_Size(c.size);
    EXPECT_EQ(Async_Buffer_Max, c.max);
  }

  Async_Set_Buffer_Size(16);
  openCom1();
  emul_receive(0x3F8, 1);
  Async_Set_Buffer_Size(2);
  EXPECT_EQ(Async_Buffer_Max, 16);
  Async_Close();
  // Nothing reset: the waiting byte stays.
  Async_Set_Buffer_Size(32);
  EXPECT_EQ(Async_Buffer_Max, 32);
  EXPECT_EQ(Async_Buffer_Used, 1);
}

TEST_F(AsyncEmul, ModemControlSwitch) {
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 5), 1);
  EXPECT_EQ(Modem_Control_Flag, 1);
  ASSERT_EQ(Async_Open(0, 1200, 8, 1, 0, 0), 1);
  EXPECT_EQ(Modem_Control_Flag, 0);
}

}  // namespace
