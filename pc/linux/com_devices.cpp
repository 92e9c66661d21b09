/*
 * Fixes the device path of each COM port at compile time.
 */
#include "com_devices.h"

#ifndef SERCAP_COM1_DEVICE
// Only COM1's macro is tested, so a build that names devices must define all four.
#define SERCAP_COM1_DEVICE "/dev/ttyS0"
#define SERCAP_COM2_DEVICE "/dev/ttyS1"
#define SERCAP_COM3_DEVICE "/dev/ttyS2"
#define SERCAP_COM4_DEVICE "/dev/ttyS3"
#endif

const char* const comDevice[4] = {SERCAP_COM1_DEVICE, SERCAP_COM2_DEVICE, SERCAP_COM3_DEVICE, SERCAP_COM4_DEVICE};
