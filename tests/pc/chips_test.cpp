// The 8259 that both PC models share (pc/chips.h): which request reaches
// the CPU, which IRQs are open, what each EOI ends. Both models use this
// one, so their comparison in the driver's tests cannot catch a fault here.
#include <gtest/gtest.h>

#include "chips.h"

namespace {

TEST(I8259, FixedPriorityFullyNested) {
  struct Case {
    const char* name;
    unsigned char imr, irr, isr;
    int next;            // what reaches the CPU, -1 nothing
    unsigned char open;  // what could, if requested
  } cases[] = {
      {"nothing requested", 0x00, 0x00, 0x00, -1, 0xFF},
      {"one request", 0x00, 0x10, 0x00, 4, 0xFF},
      {"the lowest number first", 0x00, 0x18, 0x00, 3, 0xFF},
      {"IRQ 0 before all", 0x00, 0x81, 0x00, 0, 0xFF},
      {"IRQ 7 alone", 0x00, 0x80, 0x00, 7, 0xFF},
      {"masked, not taken", 0x10, 0x10, 0x00, -1, 0xEF},
      {"a masked one lets a lower priority by", 0x08, 0x18, 0x00, 4, 0xF7},
      {"the same IRQ in service holds it back", 0x00, 0x10, 0x10, -1, 0x0F},
      {"a higher one in service holds it back", 0x00, 0x10, 0x08, -1, 0x07},
      {"a lower one in service lets it nest", 0x00, 0x08, 0x10, 3, 0x0F},
      {"the highest in service counts", 0x00, 0x04, 0x12, -1, 0x01},
      {"IRQ 0 in service holds back all", 0x00, 0xFE, 0x01, -1, 0x00},
      {"the BIOS's mask", I8259::powerOnMask, 0x10, 0x00, -1, 0x47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    I8259 pic;
    pic.imr = c.imr;
    pic.irr = c.irr;
    pic.isr = c.isr;
    EXPECT_EQ(pic.next(), c.next);
    EXPECT_EQ(pic.open(), c.open);
    // Acknowledging moves just that request into service.
    int irq = pic.acknowledge();
    EXPECT_EQ(irq, c.next);
    unsigned char bit = static_cast<unsigned char>(irq >= 0 ? 1 << irq : 0);
    EXPECT_EQ(pic.irr, c.irr & ~bit);
    EXPECT_EQ(pic.isr, c.isr | bit);
  }
}

TEST(I8259, EdgesAndEndsOfInterrupt) {
  I8259 pic;
  pic.imr = 0;
  // A request follows the rising edge, and goes when the line falls first.
  pic.sample(0x10);
  EXPECT_EQ(pic.irr, 0x10);
  pic.sample(0x00);
  EXPECT_EQ(pic.irr, 0x00);
  // A line that stays up asks once.
  pic.sample(0x10);
  EXPECT_EQ(pic.acknowledge(), 4);
  pic.sample(0x10);
  EXPECT_EQ(pic.irr, 0x00);

  struct Case {
    const char* name;
    unsigned char isr, command, after;
  } ends[] = {
      {"non-specific: the highest priority in service", 0x18, I8259::eoi, 0x10},
      {"non-specific: IRQ 0 first", 0x81, I8259::eoi, 0x80},
      {"non-specific with none in service", 0x00, I8259::eoi, 0x00},
      {"specific: that IRQ alone", 0x18, I8259::specificEoi | 4, 0x08},
      {"specific: one not in service", 0x08, I8259::specificEoi | 4, 0x08},
      {"OCW3 ends nothing", 0x10, 0x0B, 0x10},
  };
  for (const Case& c : ends) {
    SCOPED_TRACE(c.name);
    pic.isr = c.isr;
    pic.command(c.command);
    EXPECT_EQ(pic.isr, c.after);
  }
  // OCW3 chooses what port 0x20 reads.
  pic.command(0x0B);
  EXPECT_TRUE(pic.readIsr);
  pic.command(0x0A);
  EXPECT_FALSE(pic.readIsr);
}

}  // namespace
