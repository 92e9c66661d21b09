// why.h — why a run failed: one line on standard error, in the field's style.
//   whyProgram   names the program for every line that follows
//   why          "program: name: reason" on standard error
//   whyErrno     the same with the system's words for an errno, and a hint
//   whyOnScreen  whether standard error is a terminal, a person's screen
//   whyStatus    the run's exit status, 1 when what it printed was lost
//   whyShown     a text with its control characters written out, as every line shows them
//
// Standard output keeps the suite's own messages byte for byte; what a
// person needs in order to act (the path, the system's reason, what to do)
// goes here, after or instead of nothing on stdout: in English in the code,
// in the user's language on the line (the reason, the hint and strerror's
// words; intl.h). A reason made with a format is looked up by its format
// first: snprintf(text, size, tr("..."), ...).
// A control character in a name or a reason (a device's name with a CR in
// it, an escape sequence in a path) is written out as whyShown does: it
// never reaches the terminal as itself.
// None of these but whyStatus ever fails the run or changes the exit status.
#pragma once

#include <cstddef>

// `name` is kept as given (a literal or argv[0]); only its last path
// component is printed. Until it is called, lines start with "exchtools".
void whyProgram(const char* name);

// One line: "program: name: reason\n". `name` may be null (then the
// line is "program: reason"). Written in one call, unbuffered, through
// conError: on a row of its own, and once the console waits for no one
// (conNoWait), never waiting for standard error either.
void why(const char* name, const char* reason);

// "program: name: strerror(err)" and, when `hint` is not null,
// " (hint)" after it.
void whyErrno(const char* name, int err, const char* hint = nullptr);

// 1 when standard error is a terminal: a line meant for a person who
// watches (not for a log or a script) is said only then.
int whyOnScreen();

// `text` into `out` (of `size` bytes, cut short if need be) with each
// control character written out: "\r", "\n", "\t", else "\x1b" and the
// like (DEL "\x7f"); every other byte as it is.
void whyShown(const char* text, char* out, size_t size);

// The exit status of a run that would end with `status`, once what it
// printed is pushed out: `status` when standard output took all of it
// (conAllWritten); else 1, said on standard error with the system's reason
// and, for a run that did its job, `kept` (when not null): what it did all
// the same, such as a file it wrote. A message that is lost is a failure a
// script must hear of.
int whyStatus(int status, const char* kept);
