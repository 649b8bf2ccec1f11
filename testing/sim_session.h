// A booted sim machine in a temporary directory, with helpers to start a
// door run, read the screen and show caller bytes. Tests use it through
// SimTest (fixture.h); fuzz targets use it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_machine.h"

// Bytes as readable text: ESC, ^V and the control letter after it, \r, \n,
// \xNN for any other control or non-ASCII byte, also for the data bytes of
// ^V^A (colour) and ^V^H (row, column), which are never shown as \r or \n.
std::string Escaped(std::string_view bytes);

// The screen's cells and the cursor at one moment.
struct ScreenShot {
  std::vector<std::uint8_t> cells;
  int x = 0, y = 0;  // cursor, relative to the window

  std::string RowText(int row) const;  // trailing blanks removed
  std::uint8_t Attr(int col, int row) const;
};
ScreenShot TakeScreenShot();

// What a test records at each key the door reads, with Record on the key
// hooks: the door has drawn its screen and waits at its prompt. Take, when
// given, makes the record (the screen and whatever else a test wants of
// the moment); else it is the screen.
template <typename Shot = ScreenShot, Shot (*Take)(char key) = nullptr>
struct KeyShots {
  static inline std::vector<Shot> shots;
  static char Record(char key) {
    if constexpr (Take == nullptr) {
      shots.push_back(TakeScreenShot());
    } else {
      shots.push_back(Take(key));
    }
    return key;
  }
};

// What a run ended with.
struct RunResult {
  bool ended = false;  // false: the code returned without ending the program
  int code = -1;
  bool runtime_error = false;
};

class SimSession {
 public:
  SimSession();
  virtual ~SimSession();
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  // Platform start-up with the given command tail, then the driver's, the
  // library's and the door's records each through its one reset.
  // DoorDriverInit runs too unless init is false. The machine itself (clock, scripts,
  // captured bytes, interrupt record) carries on: see ResetMachine.
  void Boot(const std::string& command_tail = "", bool init = true);
  // A fresh machine (clock, scripts, links, injected file errors) in the
  // same directory, in memory if it was, for callers that reuse one session
  // for many runs.
  void ResetMachine();
  // Runs fn until it ends the program (or returns).
  RunResult Run(const std::function<void()>& fn);
  // DoorStart for a local call (baud 0) or a remote one on COM1.
  void StartLocal(std::uint8_t emulation = 1);
  void StartRemote(std::uint8_t emulation, std::int32_t baud = 38400, std::int32_t seconds_left = 3600);

  SimLink& Caller() { return sim.Port(0); }
  // Bytes sent to the caller since the last call of TakeSent.
  std::string TakeSent();

  // The screen: a row's 80 characters, a cell's character and attribute.
  std::string Row(int y) const;
  std::string RowText(int y) const;  // trailing blanks removed
  std::uint8_t CharAt(int x, int y) const;
  std::uint8_t AttrAt(int x, int y) const;

  // A file or a directory (missing ones above it made) in the machine's
  // directory (C:\ and the current directory), on the host or in memory,
  // whichever the machine's files are.
  void WriteFile(const std::string& name, std::string_view content);
  void MakeDir(const std::string& name);
  std::string Path(const std::string& name) const { return sim.root + "/" + name; }

  SimMachine sim;
};
