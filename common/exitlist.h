// exitlist.h — the one list of what a program gives back at its exit: each
// part that borrows something of the system's (a terminal's settings, a
// line's, a descriptor's mode, a console's code page) puts its own give-back
// on it, and the one exit walks it. No part gives back what another borrowed.
//   giveBackAtExit   a give-back put on the list, walked last put first at the exit
#pragma once

// Puts `giveBack` on the list that the exit walks, last put first, as
// atexit does; a part calls it before it changes what it borrows. A second
// call with the same function adds nothing. 1 when it is on the list, 0
// when it could not be put there (the list is full, or the exit could not
// be set). Never runs a give-back itself.
int giveBackAtExit(void (*giveBack)());
