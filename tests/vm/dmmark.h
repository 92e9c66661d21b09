// dmmark.h — a mark in a dm-log-writes log, from inside the guest.
//   dmMark   "mark TEXT" to the device-mapper target NAME
#pragma once

// Sends the message "mark TEXT" to the device-mapper device NAME (through
// /dev/mapper/control), which dm-log-writes logs in order with the writes
// it has seen complete. Returns 1, or 0 when it could not be sent.
int dmMark(const char* name, const char* text);
