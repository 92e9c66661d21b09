// intl.h — the reason lines in the user's language.
//   tr      a reason's text in the user's language, or the English it is given
//   trn     the same for a text with a count in it, in the form the count asks
//   N_      marks an English text that is looked up later, where it is used
//   trError strerror's words in the same language
//
// The reasons on standard error are written in English in the code and
// looked up in the suite's catalogue (po/ru.po, the text domain
// "exchtools"). Only the reason lines are (and comsetup's listing, which
// shares their words): the DOS programs' own messages on standard output
// stay their code page 866 bytes, whatever the locale.
//
// Linux: GNU gettext (glibc's). The catalogue is the one beside the program,
// BINDIR/../share/locale (the package's /usr/share/locale; a build's own
// share/locale), chosen by LANGUAGE, LC_ALL, LC_MESSAGES and LANG as every
// program's is; a locale that is not installed, or whose character set has
// no Cyrillic (C, POSIX, ISO-8859-1), gets the English, and so does one of
// a language the catalogue lacks: then nothing is loaded for it, and the
// system's words stay English beside it. The text comes in the locale's
// character set, and so do the system's own words (strerror).
// Windows: the same catalogue, in code page 866 (the console's while the
// programs run), built into the program and taken when the user's UI
// language is Russian.
//
// Nothing is decided until the first lookup: a run that says no reason
// reads no catalogue.
#pragma once

// `english` in the user's language: the catalogue's translation, else
// `english` itself. Never null for a text that is not null (null stays
// null). A format stays a format with the same conversions.
[[gnu::format_arg(1)]] const char* tr(const char* english);

// `one` or `many` as `n` asks in English ("%zu byte", "%zu bytes"), in the
// user's language the form its own rule asks for n (Russian has three).
// Formats, as tr's.
[[gnu::format_arg(1)]] [[gnu::format_arg(2)]] const char* trn(const char* one, const char* many, unsigned long long n);

// For a table of texts: marks them for the catalogue, leaves them English.
#define N_(text) text

// strerror(err), in the language tr gives: the system's own catalogue on
// Linux (its language is decided at the first lookup, which this is, so
// it may stand anywhere among a format's arguments); on Windows, whose C
// runtime speaks English alone, the suite's catalogue for the errors a
// reason line meets (their English as glibc says them), else the runtime's.
const char* trError(int err);
