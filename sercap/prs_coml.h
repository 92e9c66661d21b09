// prs_coml.h — the command line of sercap.
//   ParseCommandLine   the mode asked for and the capture file's name
#pragma once

// Checks sercap's command line (argc, argv as main gets them) and copies the
// file name it gives into fName, the caller's 128 characters. Returns the
// mode: 'F' (file only: "sercap name"), 'D' (display only: "sercap -d"),
// 'A' (display and file: "sercap -d name" or "sercap name -d"), or 0 when
// the command line is not acceptable. Only the second character of a switch
// counts, in either case: -d, -D and -dx are all the switch, and after a
// name /d is too. An empty name, or one longer than the 127 characters fName
// holds, is not acceptable. Never opens anything.
char ParseCommandLine(int argc, char* argv[], char* fName);
