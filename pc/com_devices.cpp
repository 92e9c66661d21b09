#include "com_devices.h"

#include "pc.h"
#include "why.h"

// The devices are the build's (pc/CMakeLists.txt, add_pc_linux), always given.
const char* const comDevice[4] = {SERCAP_COM1_DEVICE, SERCAP_COM2_DEVICE, SERCAP_COM3_DEVICE, SERCAP_COM4_DEVICE};

#ifdef SERCAP_TABLE_DIR
const char* const comTableDir = SERCAP_TABLE_DIR;
#else
const char* const comTableDir = nullptr;
#endif

namespace {

Ports machine;
bool found = false;

}  // namespace

const Ports& comPorts() {
  if (found) return machine;
  found = true;
  static char places[2][portNameRoom];
  const char* tables[2] = {};
  int n = comTableDir ? portTablePlaces(comTableDir, places, 2) : 0;
  for (int i = 0; i < n; i++) tables[i] = places[i][0] ? places[i] : nullptr;
  portsFind(tables, n, comDevice, &machine);
  return machine;
}

void comPortsForget() { found = false; }

// "COM1 is ", the device, ", from ", where it came from, and the end.
static_assert(pcSerialNameRoom >= sizeof "COM1 is , from " + portNameRoom + portFromRoom,
              "pc_serial_name's longest text must fit the room pc.h gives it");

int pc_serial_name(int index, char* text, unsigned size) {
  if (index < 0 || index >= 4 || comPorts().broken[0]) return 0;
  portsDescribe(comPorts(), index, text, size);
  return 1;
}

int comTablesWhy(int index, char* label, size_t size) {
  const Ports& ports = comPorts();
  if (ports.broken[0]) {
    why(nullptr, ports.broken);
    return 1;
  }
  portsDescribe(ports, index, label, size);
  if (!ports.com[index].none) return 0;
  why(label, "the table marks it absent");
  return 1;
}
