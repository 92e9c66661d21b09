#include "com_devices.h"

#include <cstdio>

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
  static PortPlace places[portPlaceCount];
  const char* tables[portPlaceCount] = {};
  int n = portPlaces(places) ? portPlaceCount : 0;
  for (int i = 0; i < n; i++) {
    // A table whose path cannot be had may be there all the same: it is
    // not passed over for the next one, nor for the build's device.
    if (places[i].broken) {
      machine = Ports();
      snprintf(machine.broken, sizeof machine.broken, "%s", places[i].note);
      return machine;
    }
    tables[i] = places[i].path[0] ? places[i].path : nullptr;
  }
  portsFind(tables, n, comDevice, &machine);
  return machine;
}

void comPortsForget() { found = false; }

// "COM1 is ", the device, ", from ", where it came from, and the end.
static_assert(pcSerialNameRoom >= sizeof "COM1 is , from " + portNameRoom + portFromRoom,
              "pc_serial_name's longest text must fit the room pc.h gives it");

int portPlaces(PortPlace (&places)[portPlaceCount]) {
  if (comTableDir) return portTablePlaces(comTableDir, places);
  for (PortPlace& p : places) p = PortPlace();
  return 0;
}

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
