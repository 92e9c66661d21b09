// wine.h — the Windows programs of the suite run under Wine, with the
// machine's serial devices out of reach.
//   wineUnsafe   why Wine must not run here; empty when it may
//   winePort     the path that COM1..COM5 are on for this test binary
//   WineTest     the fixture of every Wine test (below)
//   windowsExe   the path of a Windows program of the suite
//   wineRun      run a Windows program as runProgram does
//   wineTogether run several copies of one at once, as runTogether does
//   wineSpawn    start one as spawn does (its console on a pseudo-terminal)
//   wineSpawnExe the same for a copy of one elsewhere, a program path
//   opensOf      how often a file was opened while something ran
//
// Wine maps serial ports by itself: a fresh prefix puts COM1 on /dev/ttyS0,
// and once COM1 is pointed elsewhere its mount manager puts /dev/ttyS0 on
// the next free name. So Wine runs here only inside tools/guarded, where
// every /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* is /dev/null: a test
// checks that itself and skips, with a message, everywhere else.
//
// ctest runs each test as a test of its own, alone in its run of the binary,
// in a prefix of its own in a temporary folder, made before it, whose
// HKLM\Software\Wine\Ports put COM1..COM5 at winePort(1..5) (links the
// tests make to pseudo-terminals). Before a test starts a
// program, its fixture starts Wine and checks that dosdevices/com1..com5
// point there and that no other COM name reaches a real device; after the
// test no Wine process is left.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ptyrun.h"
#include "run.h"

std::string wineUnsafe();
std::string winePort(int com);

class WineTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

std::string windowsExe(const std::string& name);  // "relgen" -> .../relgen.exe
RunResult wineRun(const std::string& name, const std::string& dir, const RunOptions& opt = {});
std::vector<RunResult> wineTogether(const std::string& name, int copies, const std::string& dir,
                                    const RunOptions& opt = {});
void wineSpawn(Spawn& s, const std::string& name, const std::string& dir, SpawnOptions o);
void wineSpawnExe(Spawn& s, const std::string& exe, const std::string& dir, SpawnOptions o);

// Runs `during` and returns how many times the file at `path` (a link is
// followed) was opened meanwhile, by anyone: to show that a program left a
// device alone. Throws if the system does not report opens.
int opensOf(const std::string& path, const std::function<void()>& during);
