// The emulated PC itself: what the driver's tests rely on it to do as an
// 8250 and an 8259 do.
#include <gtest/gtest.h>

#include <vector>

#include "emul.h"
#include "pc.h"

namespace {

const unsigned short com1 = 0x3F8;

class Emul : public ::testing::Test {
 protected:
  void SetUp() override { emul_reset(); }
};

// A handler that behaves as the driver's does, and notes what it saw.
std::vector<unsigned char> seen;
int depth = 0, deepest = 0;
void readingHandler() {
  depth++;
  if (depth > deepest) deepest = depth;
  cpu_enable();
  seen.push_back(port_in(com1));
  cpu_disable();
  port_out(0x20, 0x20);
  depth--;
}

// Takes the byte but forgets the end-of-interrupt command.
void noEoiHandler() { seen.push_back(port_in(com1)); }

// Interrupts enabled for received bytes on COM1, IRQ 4 unmasked.
void enableCom1(pc_isr handler) {
  seen.clear();
  depth = deepest = 0;
  vector_set(0x0C, handler);
  port_out(com1 + 1, 0x01);
  port_out(com1 + 4, 0x08);
  port_out(0x21, 0xB8 & ~0x10);
}

TEST_F(Emul, PowerOn) {
  EXPECT_EQ(bios_serial_base(0), 0x3F8);
  EXPECT_EQ(bios_serial_base(1), 0x2F8);
  EXPECT_EQ(bios_serial_base(2), 0);
  EXPECT_EQ(bios_serial_base(4), 0);
  EXPECT_EQ(bios_serial_base(-1), 0);
  EXPECT_EQ((bios_equipment() >> 9) & 7, 2);
  EXPECT_EQ(emul_pic().imr, 0xB8);
  EXPECT_EQ(emul_cpu_enabled(), 1);
  EXPECT_EQ(port_in(0x2FA), 0x01);  // a UART, nothing pending
  EXPECT_EQ(port_in(0x3EA), 0xFF);  // nothing there
  EXPECT_EQ(port_in(com1 + 5), 0x60);
  emul_set_bios(1, 0);
  emul_set_equipment(1 << 9);
  EXPECT_EQ(bios_serial_base(1), 0);
  EXPECT_EQ(bios_equipment(), 1 << 9);
}

TEST_F(Emul, DivisorLatch) {
  port_out(com1 + 1, 0x05);  // IER
  port_out(com1 + 3, 0x83);
  port_out(com1, 0x0C);
  port_out(com1 + 1, 0x01);
  EXPECT_EQ(port_in(com1), 0x0C);
  EXPECT_EQ(port_in(com1 + 1), 0x01);
  port_out(com1 + 3, 0x03);
  EXPECT_EQ(port_in(com1 + 1), 0x05);
  EmulUart u = emul_uart(com1);
  EXPECT_EQ(u.divisor, 0x010C);
  EXPECT_EQ(u.ier, 0x05);
  EXPECT_TRUE(emul_transmitted(com1).empty());
}

TEST_F(Emul, InterruptIdentificationAndStatus) {
  struct Case {
    const char* name;
    unsigned char ier;
    int bytes;  // received before IIR is read
    unsigned char iir, lsr;
  } cases[] = {
      {"nothing enabled", 0x00, 1, 0x01, 0x61},
      {"received data", 0x01, 1, 0x04, 0x61},
      {"overrun before data", 0x05, 2, 0x06, 0x63},
      {"overrun not enabled", 0x01, 2, 0x04, 0x63},
      {"transmitter empty", 0x02, 0, 0x02, 0x60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emul_reset();
    port_out(com1 + 1, c.ier);
    for (int i = 0; i < c.bytes; i++) emul_receive(com1, static_cast<unsigned char>('a' + i));
    EXPECT_EQ(port_in(com1 + 2), c.iir);
    EXPECT_EQ(port_in(com1 + 5), c.lsr);
  }
  // Reading clears: LSR's error bits, then RBR's data-ready; THRE's
  // interrupt once IIR has reported it.
  emul_reset();
  port_out(com1 + 1, 0x02);
  EXPECT_EQ(port_in(com1 + 2), 0x02);
  EXPECT_EQ(port_in(com1 + 2), 0x01);
  emul_receive(com1, 'x');
  emul_receive(com1, 'y');
  EXPECT_EQ(port_in(com1 + 5), 0x63);
  EXPECT_EQ(port_in(com1 + 5), 0x61);
  EXPECT_EQ(port_in(com1), 'y');
  EXPECT_EQ(port_in(com1 + 5), 0x60);
}

TEST_F(Emul, ModemStatusAndLoopback) {
  emul_set_modem(com1, 0x10);
  EXPECT_EQ(port_in(com1 + 6), 0x11);  // CTS, and that it changed
  EXPECT_EQ(port_in(com1 + 6), 0x10);
  // In loopback the inputs are MCR's outputs: RTS, DTR, OUT1, OUT2.
  port_out(com1 + 4, 0x10 | 0x02);
  EXPECT_EQ(port_in(com1 + 6) & 0xF0, 0x10);
  port_out(com1 + 4, 0x1F);
  EXPECT_EQ(port_in(com1 + 6) & 0xF0, 0xF0);
  port_out(com1, 'L');
  EXPECT_EQ(port_in(com1 + 5) & 0x01, 0x01);
  EXPECT_EQ(port_in(com1), 'L');
  EXPECT_TRUE(emul_transmitted(com1).empty());
  port_out(com1 + 4, 0x03);
  port_out(com1, 'T');
  EXPECT_EQ(emul_transmitted(com1), std::vector<unsigned char>{'T'});
}

TEST_F(Emul, HeldTransmitter) {
  emul_hold_transmitter(com1, 1);
  EXPECT_EQ(port_in(com1 + 5) & 0x20, 0);
  port_out(com1, 'a');
  EXPECT_TRUE(emul_transmitted(com1).empty());
  emul_hold_transmitter(com1, 0);
  EXPECT_EQ(port_in(com1 + 5) & 0x20, 0x20);
  EXPECT_EQ(emul_transmitted(com1), std::vector<unsigned char>{'a'});
}

TEST_F(Emul, InterruptTakenOnlyWhenEverythingAllows) {
  // Each step that is missing holds the handler back; the last one lets it
  // run at once.
  seen.clear();
  vector_set(0x0C, readingHandler);
  emul_receive(com1, 'q');
  port_out(com1 + 1, 0x01);  // IER
  port_out(0x21, 0xA8);      // unmasked
  cpu_disable();
  port_out(com1 + 4, 0x08);  // OUT2
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(emul_pic().irr, 0x10);
  cpu_enable();
  EXPECT_EQ(seen, std::vector<unsigned char>{'q'});
  EXPECT_EQ(emul_pic().isr, 0);
  EXPECT_EQ(emul_pic().irr, 0);
  EXPECT_EQ(emul_cpu_enabled(), 1);

  // A request whose line falls before it is taken is withdrawn.
  cpu_disable();
  emul_receive(com1, 'r');
  EXPECT_EQ(port_in(com1), 'r');
  cpu_enable();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Emul, NoNestingUntilEndOfInterrupt) {
  // A handler that lets a second byte in while it runs, before reading the
  // first: the 8259 holds the second back until the EOI.
  static int calls;
  calls = 0;
  struct Local {
    static void handler() {
      depth++;
      if (depth > deepest) deepest = depth;
      calls++;
      cpu_enable();
      unsigned char b = port_in(com1);
      seen.push_back(b);
      if (calls == 1) emul_receive(com1, 'b');
      cpu_disable();
      port_out(0x20, 0x20);
      depth--;
    }
  };
  enableCom1(Local::handler);
  emul_receive(com1, 'a');
  EXPECT_EQ(seen, (std::vector<unsigned char>{'a', 'b'}));
  EXPECT_EQ(deepest, 1);

  // Without an EOI the IRQ never comes again.
  enableCom1(noEoiHandler);
  emul_receive(com1, 'c');
  emul_receive(com1, 'd');
  EXPECT_EQ(seen, std::vector<unsigned char>{'c'});
  EXPECT_EQ(emul_pic().isr, 0x10);
  // The EOI lets the waiting request through.
  port_out(0x20, 0x20);
  EXPECT_EQ(seen, (std::vector<unsigned char>{'c', 'd'}));
}

TEST_F(Emul, HigherPriorityNests) {
  // COM2 (IRQ 3) may interrupt COM1's handler (IRQ 4), not the other way.
  static std::vector<int> order;
  order.clear();
  struct Local {
    static void com1Handler() {
      order.push_back(4);
      cpu_enable();
      port_in(0x3F8);
      emul_receive(0x2F8, 'h');  // taken at once, inside
      order.push_back(-4);
      cpu_disable();
      port_out(0x20, 0x20);
    }
    static void com2Handler() {
      order.push_back(3);
      port_in(0x2F8);
      cpu_disable();
      port_out(0x20, 0x20);
      order.push_back(-3);
    }
  };
  vector_set(0x0C, Local::com1Handler);
  vector_set(0x0B, Local::com2Handler);
  const unsigned short bases[] = {0x3F8, 0x2F8};
  for (unsigned short base : bases) {
    port_out(static_cast<unsigned short>(base + 1), 0x01);
    port_out(static_cast<unsigned short>(base + 4), 0x08);
  }
  port_out(0x21, 0xB8 & ~0x18);
  emul_receive(0x3F8, 'l');
  EXPECT_EQ(order, (std::vector<int>{4, 3, -3, -4}));
  EXPECT_EQ(emul_pic().isr, 0);
}

TEST_F(Emul, NullVectorOnlyEndsTheInterrupt) {
  port_out(com1 + 1, 0x01);
  port_out(com1 + 4, 0x08);
  port_out(0x21, 0xA8);
  emul_receive(com1, 'n');
  EXPECT_EQ(emul_pic().isr, 0);
  EXPECT_EQ(emul_trace().back(), (EmulEvent{EmulKind::Interrupt, 0x0C, 0}));
}

TEST_F(Emul, KeysSpeakerClock) {
  EXPECT_EQ(key_hit(), 0);
  EXPECT_EQ(key_read(), -1);
  emul_key('a');
  emul_key(0);
  emul_key(0x3B);
  EXPECT_EQ(key_hit(), 1);
  EXPECT_EQ(key_read(), 'a');
  EXPECT_EQ(key_read(), 0);
  EXPECT_EQ(key_read(), 0x3B);
  EXPECT_EQ(key_hit(), 0);

  speaker_on(596);
  delay_ms(100);
  speaker_off();
  pc_idle(20);
  EXPECT_EQ(emul_sounds(), (std::vector<EmulSound>{{0, 596}, {100, 0}}));
  EXPECT_EQ(emul_now_ms(), 120u);

  EXPECT_EQ(pc_break(), 0);
  emul_break();
  EXPECT_EQ(pc_break(), 1);
}

}  // namespace
