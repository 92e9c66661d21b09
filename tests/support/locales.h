// locales.h — the terminals of other character sets that the console's tests
// show the programs' texts on.
//   testLocales  a folder of locales of single-byte Russian sets, for LOCPATH
// (inCharset, run.h, gives a text as a terminal of such a set shows it.)
#pragma once

#include <string>

// ru_RU.KOI8-R and ru_RU.CP1251, compiled by localedef (Debian: locales)
// into a folder of the test's own at the first call, so that nothing of the
// system changes. Returns the folder (for LOCPATH), or "" with *why set when
// they cannot be made or the C library has no C.UTF-8 beside them.
std::string testLocales(std::string* why);
