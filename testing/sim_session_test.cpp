// Boot puts every piece of state that lives for a whole run back at its
// start, so nothing one test's run leaves behind reaches the next test.
#include <fstream>
#include <functional>
#include <string>

#include "door/quibbet.h"
#include "doorlib/cmdline.h"
#include "driver/call.h"
#include "driver/doorstate.h"
#include "platform/console.h"
#include "platform/program.h"
#include "testing/fixture.h"

namespace {

class ResetTest : public SimTest {
 protected:
  void SetUp() override { WriteFile("QUESTION.DAT", ShippedQuestions()); }
  // A local run on node 5 left in the middle of the test: QUESTION.DAT open,
  // the status bar's window set, and an end of call noted but not logged.
  void RunHalfway() {
    sim.LocalKeys("Alice\rYN" + std::string(20, 'N'));
    Boot("/N5 /L", false);
    sim.limit_ms = 60000;
    try {
      Run(QuibbetMain);
    } catch (const SimStuck&) {
    }
    NoteCallEnd("carrier lost");
    ResetMachine();
  }
};

struct Case {
  const char* name;
  std::function<bool()> at_start;
};

bool ConsoleAtStart() {
  const ConsoleWindowRect w = ConsoleCurrentWindow();
  return w.x1 == 1 && w.y1 == 1 && w.x2 == 80 && w.y2 == 25 && ConsoleWhereX() == 1 && ConsoleWhereY() == 1 &&
         ConsoleAttr == 7;
}

const Case kRecords[] = {
    {"door state", [] { return DoorState == DoorStateRecord{}; }},
    {"command line", [] { return CommandLine == CommandLineRecord{}; }},
    {"main variables", [] { return MainVariables == MainVariablesRecord{}; }},
    {"command tail", [] { return ParamCount() == 0; }},
    {"console", ConsoleAtStart},
};

TEST_F(ResetTest, BootAfterARunLeavesEveryRecordAtItsStart) {
  RunHalfway();
  ASSERT_TRUE(QuestionFile.IsOpen());
  for (const Case& c : kRecords) EXPECT_FALSE(c.at_start()) << c.name << ": the run did not change it";
  Boot("", false);
  for (const Case& c : kRecords) EXPECT_TRUE(c.at_start()) << c.name << ": kept something of the run";
}

// DoorDriverInit alone, over what a run left, gives the state it gives
// over a fresh record.
TEST_F(ResetTest, DriverInitAfterARunIsAFirstInit) {
  Boot("", false);
  DoorDriverInit();
  const DoorStateRecord first = DoorState;
  RunHalfway();
  ASSERT_FALSE(DoorState == first);
  DoorDriverInit();
  EXPECT_TRUE(DoorState == first);
  EXPECT_EQ(DoorState.DoorTitle.str(), "Door");
  EXPECT_EQ(DoorState.DoorVersion.str(), "0.00");
}

// An end of call noted in one run is not the reason the next run logs.
TEST_F(ResetTest, ANotedEndDoesNotReachTheNextRun) {
  RunHalfway();
  Boot();
  StartLocal();
  RunResult r = Run(DoorExit);
  EXPECT_TRUE(r.ended);
  ASSERT_FALSE(sim.log_lines.empty());
  EXPECT_EQ(sim.log_lines.back(), "end: the door finished, exit code 0");
}

}  // namespace
