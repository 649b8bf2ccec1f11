// The test machine itself: scripted events fall due on the virtual clock,
// waits end at the next event, and a wait nothing can end is reported.
#include "platform/sim/sim_machine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string Keys(SimMachine& sim, bool wait = false) {
  std::vector<std::uint8_t> keys;
  sim.PollKeys(keys, wait);
  return std::string(keys.begin(), keys.end());
}

TEST(SimMachineTest, ScriptedKeysFallDueWhenTheClockReachesThem) {
  SimMachine sim;
  sim.LocalKeys("b", 500);
  sim.LocalKeys("a");
  sim.LocalKeys("c", 500);  // same time: kept in script order
  EXPECT_EQ(Keys(sim), "a");
  sim.Advance(499);
  EXPECT_EQ(Keys(sim), "");
  sim.Advance(1);
  EXPECT_EQ(Keys(sim), "bc");
}

TEST(SimMachineTest, AWaitingKeyReadRunsTheClockToTheNextKey) {
  SimMachine sim;
  sim.RemoteBytes("r", 100);
  sim.LocalKeys("k", 2000);
  EXPECT_EQ(Keys(sim, true), "k");
  EXPECT_EQ(sim.ElapsedMs(), 2000);
  EXPECT_EQ(sim.Port(0).incoming, "r") << "earlier events are applied on the way";
}

TEST(SimMachineTest, AKeyWaitWithNoKeyToComeIsStuck) {
  SimMachine sim;
  sim.RemoteBytes("r", 100);
  EXPECT_THROW(Keys(sim, true), SimStuck);
}

TEST(SimMachineTest, CtrlBreakWakesAWaitingKeyRead) {
  SimMachine sim;
  sim.BreakAt(800);
  sim.LocalKeys("late", 5000);
  EXPECT_EQ(Keys(sim, true), "");
  EXPECT_EQ(sim.ElapsedMs(), 800);
  EXPECT_TRUE(sim.TakeBreak());
  EXPECT_FALSE(sim.TakeBreak()) << "taking the break clears it";
}

TEST(SimMachineTest, WaitIdleEndsAtTheNextSecondOrAnEarlierEvent) {
  SimMachine sim;
  sim.Advance(250);
  sim.WaitIdle(1);
  EXPECT_EQ(sim.ElapsedMs(), 1000);
  sim.WaitIdle(1);
  EXPECT_EQ(sim.ElapsedMs(), 2000);
  sim.CarrierAt(false, 2300);
  sim.WaitIdle(1);
  EXPECT_EQ(sim.ElapsedMs(), 2300);
  EXPECT_FALSE(sim.Port(0).carrier);
  sim.LocalKeys("x", 9000);  // beyond the next second: does not hold it up
  sim.WaitIdle(1);
  EXPECT_EQ(sim.ElapsedMs(), 3000);
}

TEST(SimMachineTest, ClockShowsStartTimePlusVirtualTime) {
  SimMachine sim;
  sim.SetStartTime({1999, 12, 31, 23, 59, 59, 0});
  sim.DelayMs(1230);
  DosDateTime t = sim.Now();
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.hundredths, 23);
}

TEST(SimMachineTest, TheWallClockJumpsAtItsScriptedTime) {
  SimMachine sim;
  sim.ClockAt({2026, 3, 2, 23, 0, 0, 0}, 3000);
  sim.DelayMs(2000);
  EXPECT_EQ(sim.Now().hour, 12);
  sim.DelayMs(1500);
  DosDateTime t = sim.Now();
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(sim.ElapsedMs(), 3500);
}

TEST(SimMachineTest, ARunawayWaitPastTheLimitIsStuck) {
  SimMachine sim;
  sim.limit_ms = 10000;
  sim.DelayMs(9000);
  EXPECT_THROW(sim.DelayMs(2000), SimStuck);
}

TEST(SimMachineTest, ExitAndRunTimeErrorUnwindWithTheCode) {
  SimMachine sim;
  try {
    sim.Exit(7);
    FAIL() << "Exit returned";
  } catch (const SimExit& e) {
    EXPECT_EQ(e.code, 7);
    EXPECT_FALSE(e.runtime_error);
  }
  try {
    sim.RunTimeError(2, "opening QUESTION.DAT");
    FAIL() << "RunTimeError returned";
  } catch (const SimExit& e) {
    EXPECT_EQ(e.code, 2);
    EXPECT_TRUE(e.runtime_error);
    EXPECT_EQ(e.what, "opening QUESTION.DAT");
  }
}

TEST(SimMachineTest, CivilDatesRoundTrip) {
  struct Case {
    DosDateTime t;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59, 0}, -1},
      {{2000, 2, 29, 12, 0, 0, 0}, 951825600},
      {{2038, 1, 19, 3, 14, 8, 0}, 2147483648LL},
      {{2100, 3, 1, 0, 0, 0, 0}, 4107542400LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(DaysFromCivil(c.t.year, c.t.month, c.t.day) * 86400 + c.t.hour * 3600 + c.t.minute * 60 + c.t.second,
              c.seconds);
    DosDateTime back = CivilFromSeconds(c.seconds);
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hour, c.t.hour);
    EXPECT_EQ(back.minute, c.t.minute);
    EXPECT_EQ(back.second, c.t.second);
  }
}

}  // namespace
