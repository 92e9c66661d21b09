// prs_coml.h — the command line of sercap.
//   ParseCommandLine   the mode asked for and the capture file's name
//   CommandLineWhy     why a command line is not acceptable, for a person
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

// For a command line that ParseCommandLine does not accept: which rule it
// breaks, in a few words, and in *arg the argument at fault (null when the
// fault is the count, or an empty argument). Null for one it accepts.
const char* CommandLineWhy(int argc, char* argv[], const char** arg);
