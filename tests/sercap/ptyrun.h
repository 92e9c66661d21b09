// ptyrun.h — programs run on a pseudo-terminal, as a user at a terminal runs
// them, and serial lines that are pseudo-terminals too.
//   Spawn / spawn        start a program with the console on a pty (or pipes)
//   spawnFunction        the same for a function of the test
//   pump / pumpUntil     collect what it shows while time passes
//   typeKeys             bytes typed at its console
//   finish               wait for its end, still collecting
//   Line                 the board's end of a serial line, linked at a path
//   cpuSeconds           CPU time a process has used so far
//   processState         whether a process runs, sleeps or is stopped
//   pattern              n bytes of every value, the same for the same seed
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct SpawnOptions {
  std::vector<std::string> args;  // after the program's name
  bool consoleIn = true;          // standard input is the console pty (else a pipe)
  bool consoleOut = true;         // standard output is the console pty (else a pipe)
  bool consoleErr = false;        // standard error is the console pty too (else a pipe)
  std::string input;              // written to the input pipe (consoleIn false)
  bool closeInput = true;         // close that pipe once written
  unsigned short cols = 80;       // the console's size
  long fileSizeLimit = -1;        // RLIMIT_FSIZE (SIGXFSZ as the shell leaves it); -1: none
  bool outputClosed = false;      // started without standard output, as by the shell's >&-
  std::string locale = "C";       // LC_ALL for the program ("C": a single-byte terminal); "": the test's own
  bool outputSocket = false;      // with consoleOut false: standard output a socket, not a pipe
  int uid = -1;                   // the program runs as this user, its group the same number (the test must be root)
  // XDG_CONFIG_HOME is testConfigHome() (run.h) unless given here.
  std::vector<std::string> env;   // NAME=value, set after LC_ALL (an empty value: none)
};

struct Spawn {
  pid_t pid = -1;      // the program
  pid_t shell = -1;    // the stand-in shell it runs under
  int master = -1;     // the console pty; the program's controlling terminal
  std::string slave;   // its slave's path
  int slaveFd = -1;    // the slave, held open to read its settings
  termios before{};    // the console's settings as the program started with them
  int outFd = -1;      // standard output, when not the console
  int errFd = -1;      // standard error, a pipe unless it is the console
  int inFd = -1;       // standard input, when not the console
  std::string screen;  // all that reached the console, byte for byte
  std::string out, err;
  int status = -1;     // exit status, 128 + signal if killed; -1 while running
  double cpu = -1;     // user + system CPU seconds the program used, once it has ended
  int reportFd = -1;   // where the shell says which process the program is, and then its CPU
  Spawn() = default;
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  ~Spawn();
};

// Starts `program` in `dir` as an interactive shell does: a stand-in shell
// leads a session whose controlling terminal is the console pty, and runs
// the program as a job of its own (a process group in the terminal's
// foreground, so that a stop stops it), ending as the program ends. The
// console starts as a terminal does (cooked, echo), but with output
// processing off so that what the program writes arrives unchanged.
void spawn(Spawn& s, const std::string& program, const std::string& dir, const SpawnOptions& o);
// The same for a function of the test itself, run in a child process that
// ends with its result (exit, so atexit handlers run).
void spawnFunction(Spawn& s, const std::function<int()>& body, const SpawnOptions& o);

// Collects output for `ms` milliseconds, or until the program ends.
void pump(Spawn& s, int ms);
// Collects until `done` holds (true) or `ms` pass (false).
bool pumpUntil(Spawn& s, const std::function<bool()>& done, int ms);
// Waits for the screen to hold `text`.
bool waitScreen(Spawn& s, const std::string& text, int ms = 5000);

void typeKeys(Spawn& s, const std::string& bytes);

// Waits up to `ms` for the end (killing the program after that) and returns
// its status.
int finish(Spawn& s, int ms = 10000);

// The settings of the console as the program left or has them.
termios consoleSettings(const Spawn& s);

// The board's end of a serial line: a pty whose slave is linked at `link`.
// Until the program's opening 0x00 has come the slave is held open here too,
// raw, so the line neither echoes nor reads as hung up.
struct Line {
  int master = -1;
  int slave = -1;
  std::string link;
  std::string got;  // all received from the program
  explicit Line(const std::string& linkPath);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  // Reads what has come, for up to `ms`; false if the line is hung up.
  bool poll(int ms);
  // Waits until `got` holds at least n bytes.
  bool waitFor(size_t n, int ms = 5000);
  // Once the opening byte is seen, lets the slave go (the program holds it).
  void release();
  // The board takes nothing more: the line's output is stopped (TCOOFF, a
  // flow control the program cannot see), so that its writes find the line
  // full at once. Before release().
  void stopTaking();
  void send(const std::string& bytes);
  // The board vanishes, as an adapter pulled out: the master is closed and
  // the link goes with it.
  void hangUp();
  // Put back: a new pty linked at the same path, its slave held raw until
  // release; `got` goes on.
  void plugIn();
};

// Reads for `ms` from both the console and the line, so neither backs up.
void pumpBoth(Spawn& s, Line& l, int ms);
bool pumpBothUntil(Spawn& s, Line& l, const std::function<bool()>& done, int ms);

double cpuSeconds(pid_t pid);

// The state letter of /proc/PID/stat: 'R', 'S', 'T' (stopped), ...; 0 if gone.
char processState(pid_t pid);

// n bytes that take every value, from a fixed generator: the same seed gives
// the same bytes, so a capture can be checked against them.
std::string pattern(size_t n, unsigned seed = 1);
