// lines.h — the serial lines below the seam (backend.h) as each system
// keeps them: what every line records whatever its device, and what is done
// for all four at once. The device itself, a descriptor and its termios on
// Linux, a handle with its DCB and overlapped I/O on Windows, is the
// system's own `Device`.
//   Line<Device>         one COM port's line: its device, whether it has ended,
//                        and what the program set on it
//   line_set_outputs_as  DTR and RTS recorded as the program sets them; which change
//   line_tell_end        an ended line said so on standard error, once for each end
//   line_back            an ended line read and written again
//   lines_give_back      every line given back its settings and closed
//   lines_reset          the same, then every line as at the program's start
#pragma once

#include "com_devices.h"
#include "why.h"

// The line of one COM port; a system keeps four, COM1 .. COM4, as
// `Line<Device> lines[4]`.
template <class Device>
struct Line {
  Device dev;  // the system's device, and what only it needs
  // The device failed or went: nothing is read from it, and what the
  // program sends is lost. It may come back (line_back).
  bool ended = false;
  bool endTold = false;  // standard error has said so
  // What the program set, whether or not the device has it now: the one
  // that comes back in its place is given the same.
  bool dtr = false, rts = false, breakOn = false;
};

// Which of DTR and RTS a call changes.
struct LineOutputChange {
  bool dtr, rts;
};

// Records DTR and RTS as the program sets them; which of them differ from
// what it had set, for the system to drive.
template <class Device>
LineOutputChange line_set_outputs_as(Line<Device>& l, bool dtr, bool rts) {
  LineOutputChange c{dtr != l.dtr, rts != l.rts};
  l.dtr = dtr;
  l.rts = rts;
  return c;
}

// Once the line of `com` has ended, and only the first time for each end:
// "DEVICE: reason" on standard error (why.h), after the system's words for
// `err` when it is not 0. Nothing while the line has not ended.
template <class Device>
void line_tell_end(Line<Device>& l, int com, int err, const char* reason) {
  if (!l.ended || l.endTold) return;
  l.endTold = true;
  if (err) whyErrno(comPath(com), err, reason);
  else why(comPath(com), reason);
}

// The device of an ended line is there again: the line is read and written
// once more, and its next end is told anew.
template <class Device>
void line_back(Line<Device>& l) {
  l.ended = false;
  l.endTold = false;
}

// `giveBack(line)`, the system's own, for each line: an open device gets
// its settings back and is closed; a closed one is left alone.
template <class Device, class GiveBack>
void lines_give_back(Line<Device> (&lines)[4], GiveBack giveBack) {
  for (Line<Device>& l : lines) giveBack(l);
}

// lines_give_back, then every line forgotten: closed, not ended, nothing set.
template <class Device, class GiveBack>
void lines_reset(Line<Device> (&lines)[4], GiveBack giveBack) {
  lines_give_back(lines, giveBack);
  for (Line<Device>& l : lines) l = Line<Device>();
}
