// async — the interrupt-driven driver of one PC serial port.
//
// Reception is driven by the port's IRQ: Async_Isr moves each received byte
// into a ring buffer, and the program takes bytes out with Async_Receive when
// it polls. Transmission is polled, with waits bounded by a count of register
// reads. All state is module-global; there is one port at a time.
#include "async.h"

#include "pc.h"

const int Async_Num_Bauds = 19;
const Async_Baud_Row Async_Baud_Table[19] = {
    {50, 2304},   {75, 1536},   {110, 1047},  {134, 857},    {150, 768},    {300, 384},   {600, 192},
    {1200, 96},   {1800, 64},   {2000, 58},   {2400, 48},    {3600, 32},    {4800, 24},   {7200, 16},
    {9600, 12},   {19200, 6},   {38400, 3},   {57600, 2},    {115200, 1},
};

unsigned char Async_Buffer[4096];
int Async_Buffer_Max = 4096;
int Async_Buffer_Head = 0;
int Async_Buffer_Tail = 0;
int Async_Buffer_Used = 0;
int Async_MaxBufferUsed = 0;
unsigned char Async_Buffer_Overflow = 0;
int Async_Port = 0;
unsigned short Async_Base = 0;
int Async_Irq = 0;
pc_isr Async_OriginalVector = nullptr;
unsigned char Async_Open_Flag = 0;
unsigned char Modem_Control_Flag = 0;
unsigned char Async_Test_Flag = 0;
int MaxInt = 32767;

// The BIOS table has four entries; the 8259 and its vectors 0x08..0x0F serve
// IRQ 0..7.
static const int portCount = 4;
static const int lastIrq = 7;

static const unsigned char IER_RxReady = 0x01;
static const unsigned char LCR_DivisorLatch = 0x80;
static const unsigned char MCR_DtrRtsOut2 = 0x0B;
static const unsigned char MCR_Out2 = 0x08;
static const unsigned char MCR_Loopback = 0x10;
static const unsigned char LSR_THRE = 0x20;
static const unsigned char MSR_CTS = 0x10;
static const unsigned char IIR_NotA8250 = 0xF8;
static const unsigned short I8259_Command = 0x20;
static const unsigned char I8259_EOI = 0x20;

static int irqVector(int irq) { return irq + 8; }

void Async_Isr() {
  // Higher-priority interrupts (the timer's) go on at once; the 8259 keeps
  // this IRQ from nesting until the end-of-interrupt command.
  cpu_enable();
  Async_Buffer[Async_Buffer_Head] = port_in(static_cast<unsigned short>(Async_Base + UART_RBR));
  int next = Async_Buffer_Head + 1;
  if (next >= Async_Buffer_Max) next = 0;
  if (next == Async_Buffer_Tail) {
    // Full: the byte stays in a free slot that the next one overwrites.
    Async_Buffer_Overflow = 1;
  } else {
    Async_Buffer_Head = next;
    Async_Buffer_Used++;
    if (Async_Buffer_Used > Async_MaxBufferUsed) Async_MaxBufferUsed = Async_Buffer_Used;
  }
  cpu_disable();
  port_out(I8259_Command, I8259_EOI);
}

void Async_Close() {
  if (!Async_Open_Flag) return;
  cpu_disable();
  port_out(I8088_IMR, static_cast<unsigned char>(port_in(I8088_IMR) | (1 << Async_Irq)));
  port_out(static_cast<unsigned short>(Async_Base + UART_IER), 0);
  port_out(static_cast<unsigned short>(Async_Base + UART_MCR), 0);
  cpu_enable();
  vector_set(irqVector(Async_Irq), Async_OriginalVector);
  Async_Open_Flag = 0;
}

unsigned char Async_Open(int ComPort, uint32_t BaudRate, int WordSize, int StopBits, int Parity, int ModemControl) {
  if (Async_Open_Flag) Async_Close();

  // An index past the table has no entry, like an absent port.
  if (ComPort < 0 || ComPort >= portCount) return 0;
  unsigned short base = bios_serial_base(ComPort);
  if (base == 0) return 0;
  // A base above 0x6FF would give an IRQ beyond the master 8259.
  int irq = (base >> 8) + 1;
  if (irq > lastIrq) return 0;
  Async_Port = ComPort + 1;
  Async_Base = base;
  Async_Irq = irq;

  // Bits 3..7 of an 8250's IIR are always clear; an empty bus reads 0xFF.
  if (port_in(static_cast<unsigned short>(Async_Base + UART_IIR)) & IIR_NotA8250) return 0;

  Async_Buffer_Used = 0;
  Async_Buffer_Head = 0;
  Async_Buffer_Tail = 0;
  Async_MaxBufferUsed = 0;
  Async_Open_Flag = 0;
  Modem_Control_Flag = 0;
  Async_Buffer_Overflow = 0;

  int row = 0;
  while (row < Async_Num_Bauds && Async_Baud_Table[row].Baud != BaudRate) row++;
  if (row == Async_Num_Bauds) return 0;
  unsigned short divisor = Async_Baud_Table[row].Divisor;

  unsigned char lcr = 0;
  switch (WordSize) {
    case 5: break;
    case 6: lcr |= 0x01; break;
    case 7: lcr |= 0x02; break;
    default: lcr |= 0x03; break;
  }
  if (StopBits == 2) lcr |= 0x04;
  if (Parity == 1) lcr |= 0x18;
  else if (Parity == 2) lcr |= 0x08;

  port_out(static_cast<unsigned short>(Async_Base + UART_LCR), LCR_DivisorLatch);
  port_out(static_cast<unsigned short>(Async_Base + 0), static_cast<unsigned char>(divisor & 0xFF));
  port_out(static_cast<unsigned short>(Async_Base + 1), static_cast<unsigned char>(divisor >> 8));
  port_out(static_cast<unsigned short>(Async_Base + UART_LCR), lcr);

  // The handler is in place before the IRQ can reach it.
  Async_OriginalVector = vector_get(irqVector(Async_Irq));
  vector_set(irqVector(Async_Irq), Async_Isr);

  cpu_disable();
  // Clears a pending line status and a stale received byte.
  port_in(static_cast<unsigned short>(Async_Base + UART_LSR));
  port_in(static_cast<unsigned short>(Async_Base + UART_RBR));
  port_out(I8088_IMR, static_cast<unsigned char>(port_in(I8088_IMR) & ~(1 << Async_Irq)));
  port_out(static_cast<unsigned short>(Async_Base + UART_IER), IER_RxReady);
  unsigned char mcr = port_in(static_cast<unsigned short>(Async_Base + UART_MCR)) | MCR_Out2;
  if (Async_Test_Flag) mcr |= MCR_Loopback;
  port_out(static_cast<unsigned short>(Async_Base + UART_MCR), mcr);
  cpu_enable();

  if (ModemControl) Modem_Control_Flag = 1;
  Async_Open_Flag = 1;
  return 1;
}

unsigned char Async_Receive(unsigned char* c) {
  if (Async_Buffer_Head == Async_Buffer_Tail) return 0;
  *c = Async_Buffer[Async_Buffer_Tail];
  // Stored once, already wrapped: the handler compares against it.
  int next = Async_Buffer_Tail + 1;
  Async_Buffer_Tail = next >= Async_Buffer_Max ? 0 : next;
  Async_Buffer_Used--;
  return 1;
}

unsigned char Async_Send(unsigned char c) {
  unsigned char mcr = MCR_DtrRtsOut2;
  if (Async_Test_Flag) mcr |= MCR_Loopback;
  port_out(static_cast<unsigned short>(Async_Base + UART_MCR), mcr);

  int n = MaxInt;
  if (Modem_Control_Flag) {
    while (n != 0) {
      if (port_in(static_cast<unsigned short>(Async_Base + UART_MSR)) & MSR_CTS) break;
      n--;
    }
    if (n == 0) return 0;
    n = MaxInt;
  }
  while (n != 0) {
    if (port_in(static_cast<unsigned short>(Async_Base + UART_LSR)) & LSR_THRE) break;
    n--;
  }
  if (n == 0) return 0;

  cpu_disable();
  port_out(static_cast<unsigned short>(Async_Base + UART_THR), c);
  cpu_enable();
  return 1;
}

void Async_Set_Buffer_Size(int size) {
  // Outside 2..4096, or under a running handler, indices could leave the
  // array or the counts stop matching.
  if (Async_Open_Flag || size < 2 || size > static_cast<int>(sizeof Async_Buffer)) return;
  Async_Buffer_Max = size;
}

void Asinc_Clear_Buffer() {
  cpu_disable();
  Async_Buffer_Used = 0;
  Async_Buffer_Head = 0;
  Async_Buffer_Tail = 0;
  Async_MaxBufferUsed = 0;
  Async_Buffer_Overflow = 0;
  cpu_enable();
}

int Async_Buffer_Char(int selector) {
  if (selector) return Async_MaxBufferUsed;
  return Async_Buffer_Overflow ? -1 : Async_Buffer_Used;
}

void Async_Test(int on) { Async_Test_Flag = on ? 1 : 0; }
