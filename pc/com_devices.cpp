#include "com_devices.h"

// The devices are the build's (pc/CMakeLists.txt, add_pc_linux), always given.
const char* const comDevice[4] = {SERCAP_COM1_DEVICE, SERCAP_COM2_DEVICE, SERCAP_COM3_DEVICE, SERCAP_COM4_DEVICE};
