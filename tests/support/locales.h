// locales.h — the terminals of other character sets and languages that the
// tests show the programs' texts on.
//   testLocales          a folder of locales of single-byte Russian sets, for LOCPATH
//   testLanguageLocales  a folder of Russian and English locales, for the reason lines' language
// (inCharset, run.h, gives a text as a terminal of such a set shows it.)
#pragma once

#include <string>

// ru_RU.KOI8-R and ru_RU.CP1251, compiled by localedef (Debian: locales)
// into a folder of the test's own at the first call, so that nothing of the
// system changes. Returns the folder (for LOCPATH), or "" with *why set when
// they cannot be made or the C library has no C.UTF-8 beside them. A
// ru_RU.UTF-8 is not among them: the tests of a UTF-8 locale that is not
// installed take that one.
std::string testLocales(std::string* why);

// ru_RU.UTF-8, ru_RU.KOI8-R and en_US.ISO-8859-1 the same way, in a folder
// of their own: the Russian reason lines on a terminal of each Russian set,
// and the English ones on a Western European terminal, whose set has no
// Cyrillic (C.UTF-8, the English UTF-8 locale, is the C library's own).
std::string testLanguageLocales(std::string* why);
