// The UART model and CPU side that the Linux and Windows backends share
// (pc/backend.h), over a scripted line standing for the backend's: what
// reaches the line and when, and what the registers show of it, including
// what only the Windows lines do (a transmitter that has not sent all it
// took, bytes the system lost).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cpu.h"
#include "machine_hooks.h"
#include "chips.h"
#include "pc.h"

namespace {

// A line's settings as LCR and MCR would show them.
LineSettings settingsOf(unsigned char lcr, unsigned rate, unsigned char modem) {
  LineSettings s;
  s.format = uart_format(lcr);
  s.rate = rate;
  s.dtr = modem & MCR_DTR;
  s.rts = modem & MCR_RTS;
  return s;
}

// The LCR code of a format, for the trace: data bits, stop bits, parity.
int lcrCode(const LineFormat& f) {
  static const int parity[] = {0x00, 0x08, 0x18, 0x28, 0x38};
  return (f.dataBits - 5) | (f.stopBits > 1 ? 0x04 : 0) | parity[static_cast<int>(f.parity)];
}

struct ScriptLine {
  bool present = false;
  unsigned short base = 0;  // the device's own base; 0: none, the port's standard one
  bool opens = true;
  LineSettings settings = settingsOf(0x03, 1200, 0);
  unsigned char modem = 0;  // DTR and RTS as last set
  bool formatFails = false;  // its settings cannot be read
  bool full = false;         // takes no byte
  bool sent = true;          // all it took has gone out
  bool ended = false;
  unsigned char inputs = MSR_CTS | MSR_DSR | MSR_DCD;
  std::deque<unsigned char> in;
  std::string calls;  // what the model asked of it, in order
};

ScriptLine lines[4];
int opens = 0;

void note(int com, const std::string& what) { lines[com].calls += what + " "; }

}  // namespace

unsigned short line_probe(int com) {
  if (!lines[com].present) return 0;
  return lines[com].base ? lines[com].base : comStandardBase[com];
}

int line_open(int com, LineSettings* settings) {
  opens++;
  if (!lines[com].opens) return 0;
  *settings = lines[com].settings;
  lines[com].modem = static_cast<unsigned char>((settings->dtr ? MCR_DTR : 0) | (settings->rts ? MCR_RTS : 0));
  return 1;
}

LineSet line_set_format(int com, const LineFormat& format, unsigned rate) {
  if (lines[com].formatFails) return LineSet::later;
  note(com, "format" + std::to_string(lcrCode(format)) + "/" + std::to_string(rate));
  return LineSet::done;
}

void line_set_outputs(int com, bool dtr, bool rts) {
  unsigned char now = static_cast<unsigned char>((dtr ? MCR_DTR : 0) | (rts ? MCR_RTS : 0));
  unsigned char was = lines[com].modem;
  lines[com].modem = now;
  note(com, "modem+" + std::to_string(now & ~was) + "-" + std::to_string(was & ~now));
}

void line_set_break(int com, bool on) { note(com, on ? "break" : "nobreak"); }

LineInputs line_inputs(int com) {
  unsigned char in = lines[com].inputs;
  LineInputs i;
  i.cts = in & MSR_CTS;
  i.dsr = in & MSR_DSR;
  i.ri = in & MSR_RI;
  i.dcd = in & MSR_DCD;
  return i;
}

int line_write(int com, unsigned char byte) {
  if (lines[com].ended) return 1;
  if (lines[com].full) return 0;
  note(com, std::string("write") + static_cast<char>(byte));
  return 1;
}

void line_wait(int com, int) { note(com, "wait"); }

int line_sent(int com) { return lines[com].sent ? 1 : 0; }

// A byte at a time, as a slow line brings them.
int line_read(int com, unsigned char* into, int room, bool*) {
  if (lines[com].in.empty() || room < 1) return 0;
  *into = lines[com].in.front();
  lines[com].in.pop_front();
  return 1;
}

void line_poll(LineWait*, int) {}

int line_ended(int com) { return lines[com].ended ? 1 : 0; }

void line_reset() {
  for (ScriptLine& l : lines) l = ScriptLine();
}

namespace {

const unsigned short com1 = 0x3F8;

std::string seen;
void handler() {
  seen += static_cast<char>(port_in(com1));
  port_out(0x20, 0x20);
}

class Uart : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    opens = 0;
    seen.clear();
    lines[0].present = true;
  }
  void TearDown() override { machine_reset(); }

  unsigned char lsr() { return port_in(com1 + 5); }
  std::string calls() {
    std::string c = lines[0].calls;
    lines[0].calls.clear();
    return c;
  }
};

TEST_F(Uart, BiosTableAndTheFirstAccess) {
  lines[2].present = true;
  lines[2].opens = false;
  EXPECT_EQ(bios_serial_base(0), 0x3F8);
  EXPECT_EQ(bios_serial_base(1), 0);
  EXPECT_EQ(bios_serial_base(2), 0x3E8);
  EXPECT_EQ(bios_equipment(), 2 << 9);
  EXPECT_EQ(opens, 0);  // the table opens nothing

  // The registers as the line's settings show them.
  lines[0].settings = settingsOf(0x1F, 9600, MCR_DTR | MCR_RTS);
  EXPECT_EQ(port_in(com1 + 3), 0x1F);
  EXPECT_EQ(port_in(com1 + 4), MCR_DTR | MCR_RTS);
  port_out(com1 + 3, 0x9F);
  EXPECT_EQ(port_in(com1), 12);
  EXPECT_EQ(port_in(com1 + 1), 0);
  EXPECT_EQ(calls(), "");  // nothing changed yet

  // A line that cannot be had: no UART answers, and it is not tried again.
  EXPECT_EQ(port_in(0x3EB), 0xFF);
  EXPECT_EQ(port_in(0x3EB), 0xFF);
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(port_in(0x2F8), 0xFF);  // no port at all
}

// Two COM ports never share a base: the lower number keeps it, the later
// one gets its own standard base or the first one free, and each reaches
// its own line.
TEST_F(Uart, NoTwoPortsShareABase) {
  struct Case {
    const char* name;
    unsigned short device[4];  // what each device gives; 1: present, the standard base; 0: absent
    unsigned short table[4];
    const char* said;
  } cases[] = {
      {"COM1 a UART at 2F8, COM2 an adapter", {0x2F8, 1, 0, 0}, {0x2F8, 0x3F8, 0, 0},
       "COM2: its device's base 2F8 is COM1's; the BIOS table has COM2 at 3F8\n"},
      {"COM1 an adapter, COM2 a UART at 3F8", {1, 0x3F8, 0, 0}, {0x3F8, 0x2F8, 0, 0},
       "COM2: its device's base 3F8 is COM1's; the BIOS table has COM2 at 2F8\n"},
      {"the first free base, one a later port holds skipped", {0x2F8, 1, 0x3F8, 0}, {0x2F8, 0x3E8, 0x3F8, 0},
       "COM2: its device's base 2F8 is COM1's; the BIOS table has COM2 at 3E8\n"},
      {"addresses that meet without the same base", {1, 0x3FC, 0, 0}, {0x3F8, 0x2F8, 0, 0},
       "COM2: its device's base 3FC is COM1's; the BIOS table has COM2 at 2F8\n"},
      {"a UART at 2F8 alone", {0x2F8, 0, 0, 0}, {0x2F8, 0, 0, 0}, ""},
      {"all four standard", {1, 1, 1, 1}, {0x3F8, 0x2F8, 0x3E8, 0x2E8}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_reset();
    for (int i = 0; i < 4; i++) {
      lines[i].present = c.device[i] != 0;
      lines[i].base = c.device[i] > 1 ? c.device[i] : 0;
    }
    testing::internal::CaptureStderr();
    int present = 0;
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(bios_serial_base(i), c.table[i]) << "COM" << i + 1;
      if (c.table[i]) present++;
    }
    EXPECT_EQ(bios_equipment(), present << 9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said[0] ? std::string("exchtools: ") + c.said : "");
    // A byte written at each base reaches that port's own line.
    for (int i = 0; i < 4; i++) {
      if (!c.table[i]) continue;
      port_out(c.table[i], static_cast<unsigned char>('a' + i));
      EXPECT_EQ(lines[i].calls, std::string("write") + static_cast<char>('a' + i) + " ") << "COM" << i + 1;
    }
  }
}

TEST_F(Uart, OnlyChangesReachTheLine) {
  struct Step {
    const char* name;
    unsigned short port;
    unsigned char value;
    const char* calls;
  } steps[] = {
      {"the same format again", com1 + 3, 0x03, ""},
      {"latch open", com1 + 3, 0x83, ""},
      {"divisor low", com1, 0x20, ""},
      {"divisor high", com1 + 1, 0x00, ""},
      {"latch closed: the new speed", com1 + 3, 0x03, "format3/3600 "},
      {"a new format", com1 + 3, 0x1B, "format27/3600 "},
      {"break", com1 + 3, 0x5B, "break "},
      {"break again", com1 + 3, 0x5B, ""},
      {"break ended", com1 + 3, 0x1B, "nobreak "},
      {"DTR and RTS", com1 + 4, 0x0B, "modem+3-0 "},
      {"RTS dropped", com1 + 4, 0x09, "modem+0-2 "},
      {"loopback: the outputs inactive", com1 + 4, 0x1B, "modem+0-1 "},
      {"loopback: a byte stays off the line", com1, 'x', ""},
      {"loopback ended", com1 + 4, 0x0B, "modem+3-0 "},
      {"divisor 0 keeps the speed", com1 + 3, 0x80, ""},
      {"divisor 0 low", com1, 0, ""},
      {"divisor 0 closed", com1 + 3, 0x03, "format3/0 "},
  };
  port_in(com1 + 3);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    port_out(s.port, s.value);
    EXPECT_EQ(calls(), s.calls);
  }
  EXPECT_EQ(port_in(com1 + 5) & LSR_DR, LSR_DR);  // the loopback byte
  EXPECT_EQ(port_in(com1), 'x');

  // A change the line could not make is made at the next LCR write.
  lines[0].formatFails = true;
  port_out(com1 + 3, 0x07);
  lines[0].formatFails = false;
  port_out(com1 + 3, 0x07);
  EXPECT_EQ(calls(), "format7/0 ");
}

TEST_F(Uart, TheTransmitterFollowsTheLine) {
  port_out(com1, 'a');
  EXPECT_EQ(calls(), "writea ");
  EXPECT_EQ(lsr() & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);

  // A line that has taken the byte but not sent it: THRE without TEMT.
  lines[0].sent = false;
  EXPECT_EQ(lsr() & (LSR_THRE | LSR_TEMT), LSR_THRE);
  lines[0].sent = true;

  // A full line: the byte waits in THR, a second one replaces it, and it
  // goes at the first interrupt boundary after the line has room.
  lines[0].full = true;
  port_out(com1, 'b');
  port_out(com1, 'c');
  EXPECT_EQ(lsr() & (LSR_THRE | LSR_TEMT), 0);
  EXPECT_EQ(uart_transmit_waiting(0), 1);
  lines[0].full = false;
  cpu_enable();
  EXPECT_EQ(calls(), "writec ");
  EXPECT_EQ(uart_transmit_waiting(0), 0);

  // An ended line loses what is written, and the UART still answers.
  lines[0].ended = true;
  port_out(com1, 'd');
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(lsr() & LSR_THRE, LSR_THRE);
}

TEST_F(Uart, TheReceiverTakesOneByteAtATime) {
  lines[0].in = {'p', 'q', 'r', 's'};
  // Polled: an LSR read brings the next byte into RBR, an RBR read takes it.
  EXPECT_EQ(lsr() & LSR_DR, LSR_DR);
  EXPECT_EQ(lines[0].in.size(), 3u);
  EXPECT_EQ(port_in(com1), 'p');

  // By interrupt: a byte per call into the stand-in, none while the flag is
  // clear, none that the handler's own reads could take.
  vector_set(0x0C, handler);
  port_out(com1 + 1, IER_Rx | IER_Line);
  cpu_disable();
  port_out(com1 + 4, MCR_OUT2);
  port_out(0x21, I8259::powerOnMask & ~0x10);
  EXPECT_EQ(uart_receive_open(0, cpu_open_irqs()), 0);
  EXPECT_EQ(seen, "");
  cpu_enable();
  EXPECT_EQ(seen, "q");
  port_in(0x21);
  EXPECT_EQ(seen, "qr");
  EXPECT_EQ(uart_receive_open(0, cpu_open_irqs()), 1);

  // Unhooked, the next byte stays in RBR. A byte the line lost shows as an
  // overrun, and raises the line-status interrupt; a byte read for RBR
  // while it is full overruns it too.
  vector_set(0x0C, nullptr);
  EXPECT_TRUE(lines[0].in.empty());
  uart_overrun(0);
  EXPECT_EQ(port_in(com1 + 2), 0x06);
  EXPECT_EQ(lsr() & (LSR_OE | LSR_DR), LSR_OE | LSR_DR);
  EXPECT_EQ(port_in(com1 + 2), 0x04);
  uart_received(0, 't');
  EXPECT_EQ(lsr() & (LSR_OE | LSR_DR), LSR_OE | LSR_DR);
  EXPECT_EQ(port_in(com1), 't');
  EXPECT_EQ(port_in(com1 + 2), 0x01);
}

// COM1 and COM3 share IRQ 4, as on a PC: the line stays up while either
// holds it, and falls only once both have been served.
TEST_F(Uart, TwoPortsOnOneIrqHoldItTogether) {
  const unsigned short com3 = 0x3E8;
  lines[2].present = true;
  cpu_disable();
  for (unsigned short base : {com1, com3}) {
    port_out(base + 1, IER_Rx);
    port_out(base + 4, MCR_OUT2);
  }
  uart_received(0, 'a');
  uart_received(2, 'c');
  EXPECT_EQ(serial_irq_lines(), 0x10);
  EXPECT_EQ(port_in(com3), 'c');
  EXPECT_EQ(serial_irq_lines(), 0x10) << "COM1 still holds IRQ 4";
  EXPECT_EQ(port_in(com1), 'a');
  EXPECT_EQ(serial_irq_lines(), 0);
  // And the other way round, with OUT2 taking one off the bus.
  uart_received(0, 'b');
  uart_received(2, 'd');
  port_out(com1 + 4, 0);
  EXPECT_EQ(serial_irq_lines(), 0x10) << "COM3 still holds IRQ 4";
  EXPECT_EQ(port_in(com3), 'd');
  EXPECT_EQ(serial_irq_lines(), 0);
  cpu_enable();
}

}  // namespace
