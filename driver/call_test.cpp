// Starting and ending a call: the port, the start-up messages on the status
// row, the guard of every operation and the exit.
#include "driver/call.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/clock.h"
#include "driver/doorstate.h"
#include "driver/statusbar.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "testing/fixture.h"

namespace {

std::string ScreenRow(int y) {
  std::string row;
  for (int x = 1; x <= 80; ++x) row += static_cast<char>(ScreenMemory()[((y - 1) * 80 + (x - 1)) * 2]);
  return row;
}

bool RowInAttr(int y, TextAttribute attr) {
  for (int x = 1; x <= 80; ++x)
    if (ScreenMemory()[((y - 1) * 80 + (x - 1)) * 2 + 1] != attr) return false;
  return true;
}

std::string Padded(std::string text) {
  if (text.size() < 80) text.append(80 - text.size(), ' ');
  return text;
}

// The sim, also noting what the status row shows at moments a test cannot
// stop at: the FOSSIL initialise call, each wait, and each time the row is
// filled blank in the base colour (the first piece of every bar drawing).
class RecordingMachine : public SimMachine {
 public:
  int row = 25;
  std::vector<std::string> at_initialise;
  std::vector<std::string> at_wait;
  std::vector<int> waits_ms;
  int bar_fills = 0;

  void Interrupted(std::uint8_t n, const InterruptRegisters& in, const InterruptRegisters& out) override {
    if (n == 0x14 && in.AH() == 0x04) at_initialise.push_back(Snapshot());
    SimMachine::Interrupted(n, in, out);
  }
  void DelayMs(int ms) override {
    at_wait.push_back(Snapshot());
    waits_ms.push_back(ms);
    SimMachine::DelayMs(ms);
  }
  void ScreenChanged() override {
    const bool filled = ScreenRow(row) == std::string(80, ' ') &&
                        RowInAttr(row, DoorState.StatusColours.StatusBaseColour);
    if (filled && !was_filled_) ++bar_fills;
    was_filled_ = filled;
  }

  // The row's text, with "!" appended when a cell is not in the base colour.
  std::string Snapshot() const {
    return ScreenRow(row) + (RowInAttr(row, DoorState.StatusColours.StatusBaseColour) ? "" : "!");
  }

  // The FOSSIL functions called, in order.
  std::vector<int> FossilFunctions() const {
    std::vector<int> f;
    for (const InterruptRecord& r : Interrupts())
      if (r.n == 0x14) f.push_back(r.in.AH());
    return f;
  }

 private:
  bool was_filled_ = false;
};

class CallTest : public SimTest {
 protected:
  // Booted on the fixture's sim, then run on the recording one.
  void SetUp() override {
    Boot();
    SetMachine(&machine);
    DoorState.RealName = "Old Name";
    DoorState.Alias = "Old Name";
  }
  SimLink& Link(int port = 0) { return machine.Port(port); }
  void Start(std::int32_t baud, std::uint8_t row = 25, std::int32_t port = 1) {
    DoorStart(port, baud, "Jane Doe", "JD", 3600, 1, row);
  }

  RecordingMachine machine;
};

TEST_F(CallTest, LocalStart) {
  machine.ClearInterrupts();
  Start(0);
  const DoorStateRecord& s = DoorState;
  EXPECT_TRUE(machine.FossilFunctions().empty());
  EXPECT_TRUE(machine.at_wait.empty());
  EXPECT_EQ(machine.ElapsedMs(), 0);
  EXPECT_TRUE(s.LocalBell);
  EXPECT_EQ(machine.bar_fills, 1);
  EXPECT_EQ(ScreenRow(25).substr(0, 18), " JD  Jane Doe     ");
  EXPECT_TRUE(s.DriverReady);
  EXPECT_TRUE(s.FossilActive);
  EXPECT_EQ(s.ComPort, 1);
  EXPECT_EQ(s.BaudRate, 0);
  EXPECT_EQ(s.Emulation, 1);
  EXPECT_EQ(s.SecondsLeft, 3600);
  EXPECT_EQ(s.IdleSeconds, 0);
  EXPECT_EQ(s.LastClock, ClockSeconds());
  EXPECT_EQ(s.LastError, 0);
}

TEST_F(CallTest, RemoteStartShowsTheDriverOnTheStatusRow) {
  Link().identification = "X00 FOSSIL revision 5";
  machine.ClearInterrupts();
  const std::int32_t before = ClockSeconds();
  Start(38400);
  const DoorStateRecord& s = DoorState;
  ASSERT_EQ(machine.at_initialise.size(), 1u);
  EXPECT_EQ(machine.at_initialise[0], Padded(" Initializing Fossil Communications Driver... "));
  EXPECT_EQ(machine.at_wait, std::vector<std::string>{Padded(" Driver: X00 FOSSIL revision 5")});
  EXPECT_EQ(machine.waits_ms, std::vector<int>{1000});
  EXPECT_EQ(machine.ElapsedMs(), 1000);
  EXPECT_EQ(machine.FossilFunctions(), (std::vector<int>{0x04, 0x1B}));
  for (const InterruptRecord& r : machine.Interrupts()) {
    if (r.n != 0x14 || r.in.AH() != 0x1B) continue;
    EXPECT_EQ(r.in.CX, 100);
    EXPECT_EQ(r.in.ES, kTransferSegment);
    EXPECT_EQ(r.in.DI, 0);
  }
  EXPECT_EQ(s.FossilId, "X00 FOSSIL revision 5");
  EXPECT_FALSE(s.LocalBell);
  EXPECT_EQ(s.LastError, 0);
  // Drawn before the messages (with the old names) and again at the end.
  EXPECT_EQ(machine.bar_fills, 2);
  EXPECT_EQ(ScreenRow(25).substr(0, 18), " JD  Jane Doe     ");
  EXPECT_EQ(ScreenRow(25).substr(48, 5), "38400");
  // The clock starts after the wait.
  EXPECT_EQ(s.LastClock, ClockSeconds());
  EXPECT_EQ(s.LastClock - before, 1);
}

TEST_F(CallTest, FossilNotAnswering) {
  Link().open_succeeds = false;
  machine.ClearInterrupts();
  Start(2400);
  const DoorStateRecord& s = DoorState;
  EXPECT_EQ(s.LastError, 2);
  EXPECT_EQ(machine.FossilFunctions(), std::vector<int>{0x04});
  EXPECT_EQ(machine.waits_ms, std::vector<int>{1000});
  EXPECT_EQ(machine.ElapsedMs(), 1000);
  EXPECT_EQ(machine.at_wait, std::vector<std::string>{Padded(" Initializing Fossil Communications Driver... ")});
  EXPECT_TRUE(s.FossilId.empty());
  EXPECT_TRUE(s.DriverReady);
  EXPECT_TRUE(s.FossilActive);
  EXPECT_EQ(s.RealName, "Jane Doe");
  EXPECT_EQ(ScreenRow(25).substr(0, 18), " JD  Jane Doe     ");
}

TEST_F(CallTest, LongDriverIdentificationIsCutAtColumn80) {
  const std::string id75(75, 'i');
  Link().identification = id75 + "tail";
  // With the bar on row 24 a message running on would show on row 25.
  machine.row = 24;
  Start(9600, 24);
  EXPECT_EQ(DoorState.FossilId.size(), 79u);
  ASSERT_EQ(machine.at_wait.size(), 1u);
  EXPECT_EQ(machine.at_wait[0], (" Driver: " + id75 + "tail").substr(0, 80));
  EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
  EXPECT_TRUE(RowInAttr(25, 7));
}

TEST_F(CallTest, DriverIdentificationKeepsItsFirst80Characters) {
  Link().identification = std::string(80, 'a') + std::string(40, 'b');
  Start(9600);
  EXPECT_EQ(DoorState.FossilId, std::string(80, 'a'));
}

TEST_F(CallTest, NoStartUpMessagesWithoutAStatusRow) {
  for (int y = 1; y <= 25; ++y) PutScreenText(1, static_cast<std::uint8_t>(y), "marker", 7);
  Start(9600, 0);
  EXPECT_EQ(machine.FossilFunctions(), (std::vector<int>{0x04, 0x1B}));
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(ScreenRow(y), Padded("marker")) << "row " << y;
  EXPECT_EQ(ConsoleCurrentWindow().y2, 25);
}

TEST_F(CallTest, StatusRowOffTheScreenWritesNothingPastIt) {
  Start(9600, 200);
  EXPECT_EQ(Run(DoorExit).code, 0);
  int written = 0;
  for (std::uint32_t off = kScreenBytes; off <= 0xFFFF; ++off)
    if (PeekByte(ScreenSegment(), static_cast<std::uint16_t>(off)) != 0) ++written;
  EXPECT_EQ(written, 0);
}

TEST_F(CallTest, SecondsLeftLimit) {
  struct Case {
    const char* name;
    std::int32_t given;
    std::int32_t stored;
  };
  const Case cases[] = {
      {"60000 stays", 60000, 60000},    {"60001 becomes 59999", 60001, 59999},
      {"largest becomes 59999", INT32_MAX, 59999}, {"59999 stays", 59999, 59999},
      {"0 stays", 0, 0},                {"negative stays", -42, -42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorStart(1, 0, "A", "A", c.given, 0, 25);
    EXPECT_EQ(DoorState.SecondsLeft, c.stored);
  }
}

TEST_F(CallTest, PortNumbers) {
  struct Case {
    const char* name;
    std::int32_t port;
    std::int32_t com_port;
  };
  const Case cases[] = {{"0 becomes 1", 0, 1}, {"negative becomes 1", -3, 1}, {"1", 1, 1}, {"4", 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.ClearInterrupts();
    Start(9600, 25, c.port);
    EXPECT_EQ(DoorState.ComPort, c.com_port);
    ASSERT_FALSE(machine.Interrupts().empty());
    for (const InterruptRecord& r : machine.Interrupts()) {
      if (r.n != 0x14) continue;
      EXPECT_EQ(r.in.DX, c.com_port - 1) << "function " << int(r.in.AH());
    }
  }
}

TEST_F(CallTest, NamesAreCutTo35) {
  DoorStart(0, 0, std::string(40, 'r'), std::string(50, 'a'), 60, 0, 25);
  EXPECT_EQ(DoorState.RealName, std::string(35, 'r'));
  EXPECT_EQ(DoorState.Alias, std::string(35, 'a'));
}

struct BeforeStartSeen {
  int calls = 0;
  std::uint8_t status_row = 0;
  std::int32_t com_port = 0;
  bool driver_ready = true;
  std::size_t fossil_calls = 0;
};
BeforeStartSeen before_start;
RecordingMachine* recording = nullptr;

void NoteBeforeStart() {
  ++before_start.calls;
  before_start.status_row = DoorState.StatusRow;
  before_start.com_port = DoorState.ComPort;
  before_start.driver_ready = DoorState.DriverReady;
  before_start.fossil_calls = recording->FossilFunctions().size();
}

TEST_F(CallTest, OnBeforeStartComesFirst) {
  before_start = {};
  recording = &machine;
  machine.ClearInterrupts();
  DoorState.OnBeforeStart = NoteBeforeStart;
  Start(9600, 3, 2);
  EXPECT_EQ(before_start.calls, 1);
  EXPECT_EQ(before_start.status_row, 25);
  EXPECT_EQ(before_start.com_port, 0);
  EXPECT_FALSE(before_start.driver_ready);
  EXPECT_EQ(before_start.fossil_calls, 0u);
}

TEST_F(CallTest, RestartRunsTheStartAgainFromTheState) {
  DoorState.OnBeforeStart = NoteBeforeStart;
  before_start = {};
  recording = &machine;
  // As a drop-file reader leaves the state.
  DoorStateRecord& s = DoorState;
  s.ComPort = 2;
  s.BaudRate = 19200;
  s.RealName = "Mary Major";
  s.Alias = "Mary Major";
  s.SecondsLeft = 70000;
  s.Emulation = 2;
  DoorRestart(25);
  DoorRestart(25);
  EXPECT_EQ(before_start.calls, 2);
  EXPECT_EQ(machine.FossilFunctions(), (std::vector<int>{0x04, 0x1B, 0x04, 0x1B}));
  EXPECT_EQ(Link(1).opens, 2);
  EXPECT_EQ(machine.at_initialise.size(), 2u);
  EXPECT_EQ(ScreenRow(25).substr(0, 12), " Mary Major ");
  EXPECT_EQ(ScreenRow(25).substr(48, 5), "19200");
  EXPECT_EQ(ScreenRow(25).substr(54, 4), "Avt0");
  EXPECT_EQ(s.SecondsLeft, 59999);
  EXPECT_EQ(s.RealName, "Mary Major");
  EXPECT_EQ(s.ComPort, 2);
}

TEST_F(CallTest, StartLeavesLastErrorForTheNextOperation) {
  DoorState.LastError = kErrDropFile;
  Start(0);
  EXPECT_EQ(DoorState.LastError, kErrDropFile);
  CheckDriverReady();
  EXPECT_EQ(DoorState.LastError, 0);
}

TEST_F(CallTest, CheckDriverReadyBeforeStart) {
  CheckDriverReady();
  EXPECT_EQ(DoorState.LastError, kErrNotStarted);
  EXPECT_EQ(DoorState.StatusRowDrawn, 0);
  EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
}

TEST_F(CallTest, CheckDriverReadyRedrawsAMovedBar) {
  Start(0);
  DoorState.StatusRow = 3;
  CheckDriverReady();
  EXPECT_EQ(DoorState.StatusRowDrawn, 3);
  EXPECT_EQ(ScreenRow(3).substr(0, 13), " JD  Jane Doe");
  EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
  EXPECT_TRUE(RowInAttr(25, 7));
  EXPECT_EQ(ConsoleCurrentWindow().y1, 5);
  EXPECT_EQ(DoorState.LastError, 0);
}

struct ExitSeen {
  bool called = false;
  std::vector<int> fossil_calls;
  std::string row25;
  std::uint8_t console_attr = 0;
};
ExitSeen exit_seen;

void NoteExit() {
  exit_seen.called = true;
  exit_seen.fossil_calls = recording->FossilFunctions();
  exit_seen.row25 = ScreenRow(25);
  exit_seen.console_attr = ConsoleAttr;
}

TEST_F(CallTest, ExitReleasesThePortThenBlanksTheStatusRows) {
  struct Case {
    const char* name;
    std::int32_t baud;
    std::uint8_t status_row;
    bool title_line;
    bool carrier_lost;
    std::vector<int> fossil_calls;
    std::vector<int> blanked_rows;
    std::int64_t exit_ms;
  };
  const Case cases[] = {
      {"remote, bar on 25 with identity line", 9600, 25, true, false, {0x08, 0x05}, {24, 25}, 500},
      {"remote, bar on 25 without identity line", 9600, 25, false, false, {0x08, 0x05}, {25}, 500},
      {"remote, bar on row 3", 9600, 3, true, false, {0x08, 0x05}, {3}, 500},
      {"carrier lost", 9600, 25, true, true, {}, {24, 25}, 0},
      {"local call", 0, 25, true, false, {}, {24, 25}, 0},
      {"no status row", 9600, 0, true, false, {0x08, 0x05}, {}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    recording = &machine;
    exit_seen = {};
    DoorState.ShowTitleLine = c.title_line;
    DoorState.OnExit = NoteExit;
    Start(c.baud, c.status_row, 3);
    for (int y = 1; y <= 25; ++y) PutScreenText(1, static_cast<std::uint8_t>(y), Padded("marker"), 0x1E);
    if (c.carrier_lost) DoorState.FossilActive = false;
    ConsoleAttr = 0x1E;
    DoorState.ExitCode = 3;
    machine.ClearInterrupts();
    const std::int64_t start_ms = machine.ElapsedMs();

    const RunResult r = Run(DoorExit);

    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(machine.FossilFunctions(), c.fossil_calls);
    EXPECT_EQ(machine.ElapsedMs() - start_ms, c.exit_ms);
    if (c.fossil_calls.size() == 2) {
      const auto& calls = machine.Interrupts();
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1].at_ms - calls[0].at_ms, 500);
      EXPECT_EQ(calls[0].in.DX, 2);
      EXPECT_EQ(calls[1].in.DX, 2);
    }
    for (int y = 1; y <= 25; ++y) {
      const bool blanked = std::find(c.blanked_rows.begin(), c.blanked_rows.end(), y) != c.blanked_rows.end();
      EXPECT_EQ(ScreenRow(y), blanked ? std::string(80, ' ') : Padded("marker")) << "row " << y;
      EXPECT_TRUE(RowInAttr(y, blanked ? 7 : 0x1E)) << "row " << y;
    }
    EXPECT_EQ(ConsoleAttr, 0x17);
    // OnExit runs last: the port is released, the rows blanked, the colour set.
    EXPECT_TRUE(exit_seen.called);
    EXPECT_EQ(exit_seen.fossil_calls, c.fossil_calls);
    EXPECT_EQ(exit_seen.row25, ScreenRow(25));
    EXPECT_EQ(exit_seen.console_attr, 0x17);
  }
}

TEST_F(CallTest, ExitCodeIsZeroByDefault) {
  Start(0);
  const RunResult r = Run(DoorExit);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.runtime_error);
}

}  // namespace
