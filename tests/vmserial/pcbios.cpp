// pcbios — what the BIOS data area of the Linux backend holds for the COM
// ports of its build: the equipment word's count and the four bases, one
// line each, for the guest tests to compare with the guest's real devices.
#include <cstdio>

#include "pc.h"

int main() {
  printf("ports %d\n", (bios_equipment() >> 9) & 7);
  for (int i = 0; i < 4; i++) printf("COM%d %X\n", i + 1, bios_serial_base(i));
  return 0;
}
