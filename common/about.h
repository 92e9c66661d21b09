// about.h — what every program of the suite says when asked, with --help or
// --version as the only argument of its command line.
//   aboutAsked   answers --help or --version; 1 when that was the question
//
// Nothing else is done for them: no file read, made or changed, no port
// opened, no table of ports read. The answer goes to standard output; the
// run ends with status 0, or 1 when standard output could not take it (the
// reason on standard error). Any other command line is the program's own.
#pragma once

// When argv holds one argument and it is --help or --version: `help`
// writes the program's help to standard output, or the line
// "NAME (exchtools) VERSION" is written (NAME as the build names the
// program, VERSION the suite's); returns 1 with the exit status in *status.
// Otherwise returns 0 and does nothing at all.
int aboutAsked(int argc, char** argv, const char* name, void (*help)(), int* status);
