// The input loop: keys from both sides, the clocks, the status-bar figures
// and the watchdogs that warn and end the run.
#include "driver/input.h"

#include <string>
#include <vector>

#include "driver/call.h"
#include "driver/doorstate.h"
#include "driver/output.h"
#include "platform/console.h"
#include "testing/fixture.h"

namespace {

using namespace std::string_literals;

class InputTest : public SimTest {
 protected:
  void SetUp() override { Boot(); }
  // A new machine (clock at zero, no scripts) and a booted door, for each
  // row of a table.
  void Fresh() {
    ResetMachine();
    Boot();
  }

  // Door starts that remember when the clocks began: a remote start waits
  // a second for the driver's message first.
  void Local(std::int32_t seconds_left = 3600) {
    DoorStart(0, 0, "Test Caller", "Test Caller", seconds_left, 1, 25);
    start_ms_ = sim.ElapsedMs();
  }
  void Remote(std::int32_t seconds_left = 3600) {
    StartRemote(1, 38400, seconds_left);
    start_ms_ = sim.ElapsedMs();
  }
  // Virtual time at `seconds` after the clocks began.
  std::int64_t At(std::int64_t seconds) const { return start_ms_ + seconds * 1000; }

  // Runs DoorReadKey with no key to come until the pass whose clock step
  // read second `seconds` has drawn its figures. A pass draws after its
  // one-second wait, so the sim is stopped (SimStuck) one second later,
  // leaving the screen as that pass drew it. DoorState has by then taken
  // the next clock step.
  void RunThroughSecond(std::int64_t seconds) {
    sim.limit_ms = At(seconds + 1);
    EXPECT_THROW(DoorReadKey(), SimStuck);
  }

  std::string IdleFigure() const { return Row(25).substr(64, 4); }
  std::string TimeFigure() const { return Row(25).substr(73, 7); }

  // FOSSIL calls of one function, in order.
  std::vector<InterruptRecord> FossilCalls(std::uint8_t function) const {
    std::vector<InterruptRecord> calls;
    for (const InterruptRecord& r : sim.Interrupts())
      if (r.n == 0x14 && r.in.AH() == function) calls.push_back(r);
    return calls;
  }

  // The row of the local screen that shows text, 0 if none does.
  int RowWith(const std::string& text) const {
    for (int y = 1; y <= 25; ++y)
      if (Row(y).find(text) != std::string::npos) return y;
    return 0;
  }

  const StatusColourSet& Colours() const { return DoorState.StatusColours; }

  std::int64_t start_ms_ = 0;
};

TEST_F(InputTest, BeforeDoorStartReturnsNulAtOnce) {
  EXPECT_EQ(DoorReadKey(), 0);
  EXPECT_EQ(DoorState.LastError, kErrNotStarted);
  EXPECT_EQ(sim.ElapsedMs(), 0);
  EXPECT_FALSE(RemoteKeyWaiting());
  EXPECT_EQ(DoorState.LastError, kErrNotStarted);
}

TEST_F(InputTest, ExtendedLocalKeyReturnsItsScanCode) {
  Local();
  sim.ExtendedKey(72, 2000);  // up arrow
  EXPECT_EQ(DoorReadKey(), 72);
  EXPECT_EQ(sim.ElapsedMs(), 2000);
  EXPECT_EQ(DoorState.IdleSeconds, 0);
}

TEST_F(InputTest, IdleFigure) {
  struct Case {
    const char* name;
    std::int64_t idle_seconds;
    const char* figure;
    bool warning;
  };
  const Case cases[] = {
      {"fifteen seconds still read 0:00", 15, "0:00", false},
      {"sixteen seconds show", 16, "0:16", false},
      {"last second before the warning", 119, "1:59", false},
      {"warning phase begins", 120, "2:00", true},
      {"minutes and two-digit seconds", 125, "2:05", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Local();
    RunThroughSecond(c.idle_seconds);
    EXPECT_EQ(IdleFigure(), c.figure);
    EXPECT_EQ(AttrAt(65, 25), c.warning ? Colours().IdleWarnColour : Colours().IdleColour);
  }
}

TEST_F(InputTest, TimeLeftFigure) {
  struct Case {
    const char* name;
    std::int32_t seconds_left;
    const char* figure;  // columns 74-80
  };
  const Case cases[] = {
      {"just over a minute", 61, "1:01   "},
      {"under an hour", 3599, "59:59  "},
      {"most the drop file can give", 59999, "999:59 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Local(c.seconds_left);
    RunThroughSecond(0);
    EXPECT_EQ(TimeFigure(), c.figure);
    EXPECT_EQ(AttrAt(74, 25), Colours().TimeLeftColour);
  }
}

TEST_F(InputTest, InactivityWarnsAtTwoMinutesAndEndsAtThree) {
  Remote();
  RunResult r = Run([] { DoorReadKey(); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Escaped(TakeSent()), R"(\x07\x07\x07ESC[1;31;40m\r\n* Keyboard inactivity timeout!\r\n)");

  // BEL BEL, half a second, BEL: once in this call although the warning
  // phase lasted a minute.
  std::vector<std::int64_t> bells;
  for (const InterruptRecord& call : FossilCalls(0x01))
    if (call.in.AL() == 7) bells.push_back(call.at_ms);
  ASSERT_EQ(bells.size(), 3u);
  EXPECT_EQ(bells[1], bells[0]);
  EXPECT_EQ(bells[2] - bells[0], 500);
  // The pass that read 120 idle seconds gave them, after its one-second wait.
  EXPECT_EQ(bells[0], At(121));
  EXPECT_EQ(FossilCalls(0x08).size(), 1u);
  EXPECT_EQ(FossilCalls(0x05).size(), 1u);
}

// With no local screen on view the machine sleeps until the watchdogs are
// next due instead of waking every second for the figures; every warning
// and end still comes at its second, with the bytes of a watched run, and
// the counters are those of a run that woke every second.
TEST_F(InputTest, NobodyWatchingSleepsUntilDueAndWarnsAtTheSecond) {
  struct Case {
    const char* name;
    std::int32_t seconds_left;
    std::int64_t key_at_s;  // a key read before the wait under test, -1 for none
    std::int64_t warn_s;    // the first BEL
    std::int64_t end_s;     // the end message
    const char* sent;
  };
  const Case cases[] = {
      {"inactivity warning and timeout", 3600, -1, 120, 180,
       R"(\x07\x07\x07ESC[1;31;40m\r\n* Keyboard inactivity timeout!\r\n)"},
      {"a key read meanwhile counts from there", 3600, 50, 170, 230,
       R"(\x07\x07\x07ESC[1;31;40m\r\n* Keyboard inactivity timeout!\r\n)"},
      {"one-minute warning and time up", 100, -1, 40, 100,
       R"(\x07\x07ESC[1;31;40m\r\n* You have less then 1 minute left online!\r\nESC[0;40mESC[1;31;40m00:00:00\r\n\r\n* Daily time limit has been exceeded!\r\n)"},
  };
  for (const Case& c : cases) {
    for (const bool watched : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (watched ? ", watched" : ", nobody watching"));
      Fresh();
      sim.nobody_watching = !watched;
      Remote(c.seconds_left);
      ASSERT_EQ(start_ms_ % 1000, 0) << "the clock seconds begin at whole virtual seconds";
      if (c.key_at_s >= 0) {
        sim.RemoteBytes("k", At(c.key_at_s) + 300);
        EXPECT_EQ(DoorReadKey(), 'k');
        EXPECT_EQ(sim.ElapsedMs(), At(c.key_at_s) + 300) << "a key ends the sleep when it comes";
        EXPECT_EQ(DoorState.SecondsLeft, c.seconds_left - c.key_at_s);
      }
      TakeSent();
      sim.ClearInterrupts();
      sim.idle_waits = 0;
      RunResult r = Run([] { DoorReadKey(); });
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(Escaped(TakeSent()), c.sent);
      const std::vector<InterruptRecord> sends = FossilCalls(0x01);
      ASSERT_FALSE(sends.empty());
      std::int64_t first_bell = -1;
      for (const InterruptRecord& call : sends)
        if (call.in.AL() == 7 && first_bell < 0) first_bell = call.at_ms;
      if (watched) {
        // Each pass draws after its one-second wait: a second later.
        EXPECT_EQ(first_bell, At(c.warn_s + 1));
        EXPECT_EQ(sends.back().at_ms, At(c.end_s + 1));
        EXPECT_GE(sim.idle_waits, c.end_s - std::max<std::int64_t>(c.key_at_s, 0));
        continue;
      }
      EXPECT_EQ(first_bell, At(c.warn_s));
      EXPECT_EQ(sends.back().at_ms, At(c.end_s));
      // A wake-up per due event and one pass after each, not one per second.
      EXPECT_LE(sim.idle_waits, 8);
    }
  }
}

TEST_F(InputTest, NobodyWatchingOwnMinuteHookThatSetsNoFlagDoesNotSpin) {
  static int calls;
  calls = 0;
  sim.nobody_watching = true;
  Remote(65);
  DoorState.OnMinuteLeft = [] { ++calls; };
  RunResult r = Run([] { DoorReadKey(); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(FossilCalls(0x01).back().at_ms, At(65));  // time up at its second
  // Every second of the last minute has its passes, as many as a watched
  // screen gives, and the clock runs on.
  EXPECT_GE(calls, 60);
  EXPECT_LE(calls, 2 * 61);
}

TEST_F(InputTest, InactivityBeepsAgainInALaterCallStillInTheWarningPhase) {
  Local();
  sim.Advance(125000);  // busy elsewhere: counted at the next clock step
  sim.LocalKeys("a", 127000);
  EXPECT_EQ(DoorReadKey(), 'a');
  EXPECT_EQ(sim.Beeps(), 3);
  sim.Advance(130000);
  sim.LocalKeys("b", 259000);
  EXPECT_EQ(DoorReadKey(), 'b');
  EXPECT_EQ(sim.Beeps(), 6);
}

TEST_F(InputTest, OneMinuteWarningComesOnceAndRearmsAfterTimeIsAdded) {
  Remote(62);
  DoorSetAttr(0x1E);
  TakeSent();
  const std::string warning = R"(\x07\x07ESC[1;31;40m\r\n* You have less then 1 minute left online!\r\nESC[1;33;44m)";

  sim.LocalKeys("a", At(4));  // passes read 62, 61, 60, 59, 58 seconds left
  EXPECT_EQ(DoorReadKey(), 'a');
  EXPECT_EQ(Escaped(TakeSent()), warning);
  EXPECT_EQ(ConsoleAttr, 0x1E);  // colour restored on both sides
  EXPECT_TRUE(DoorState.MinuteWarned);
  EXPECT_EQ(TimeFigure(), "0:58   ");
  EXPECT_NE(RowWith("* You have less then 1 minute left online!"), 0);

  sim.LocalKeys("b", At(7));  // still in the last minute: no second warning
  EXPECT_EQ(DoorReadKey(), 'b');
  EXPECT_EQ(Escaped(TakeSent()), "");

  DoorState.SecondsLeft += 10;  // 65 left: the next pass clears the flag
  sim.LocalKeys("c", At(14));
  EXPECT_EQ(DoorReadKey(), 'c');
  EXPECT_EQ(Escaped(TakeSent()), warning);
}

TEST_F(InputTest, OwnMinuteHookThatSetsNoFlagIsCalledEveryPass) {
  static int calls;
  calls = 0;
  Local(10);
  DoorState.OnMinuteLeft = [] { ++calls; };
  sim.LocalKeys("k", 5000);
  EXPECT_EQ(DoorReadKey(), 'k');
  EXPECT_EQ(calls, 6);  // passes at 0 to 5 seconds
}

TEST_F(InputTest, TimeUsedUpEndsTheRun) {
  struct Case {
    const char* name;
    std::int32_t seconds_left;
    std::int64_t away_ms;  // spent outside DoorReadKey before it is called
    const char* figure;
    const char* sent;
  };
  const Case cases[] = {
      {"no time at all", 0, 0, "-0:00  ", R"(ESC[1;31;40m00:00:00\r\n\r\n* Daily time limit has been exceeded!\r\n)"},
      {"long pause elsewhere", 10, 85000, "-1:15  ",
       R"(ESC[1;31;40m-00:01:15\r\n\r\n* Daily time limit has been exceeded!\r\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole run: the caller's bytes and the exit code.
    Fresh();
    Remote(c.seconds_left);
    sim.Advance(c.away_ms);
    RunResult r = Run([] { DoorReadKey(); });
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Escaped(TakeSent()), c.sent);

    // Again, stopped in DoorExit's drain wait, before the status row is
    // blanked, to see the figure that the last pass drew.
    Fresh();
    Remote(c.seconds_left);
    sim.Advance(c.away_ms);
    RunThroughSecond(c.away_ms / 1000);
    EXPECT_EQ(TimeFigure(), c.figure);
    EXPECT_EQ(AttrAt(74, 25), Colours().TimeUpColour);
  }
}

// 1 March comes one day after 29 February in the clock reading too: that
// midnight takes one second from the time left, as every other does, and
// gives no day back.
TEST_F(InputTest, MidnightEndingTwentyNinthFebruaryStepsOneSecond) {
  const DosDateTime before_midnight{2028, 2, 29, 23, 59, 50, 0};
  sim.SetStartTime(before_midnight);
  Local();  // 3600 seconds left
  sim.LocalKeys("k", 26000);  // 00:00:16 on 1 March
  EXPECT_EQ(DoorReadKey(), 'k');
  EXPECT_EQ(DoorState.SecondsLeft, 3600 - 26);

  Fresh();
  sim.SetStartTime(before_midnight);
  Local();
  RunThroughSecond(26);  // idle 26 s, across the midnight
  EXPECT_EQ(IdleFigure(), "0:26");
  EXPECT_EQ(TimeFigure(), "59:34  ");
}

TEST_F(InputTest, ClockReadingWrapAroundCountsOneSecondPerSecond) {
  // 2048-01-18 03:14:07 reads 2^31 - 1; the next second wraps to -2^31.
  sim.SetStartTime(DosDateTime{2048, 1, 18, 3, 14, 0, 0});
  Local();
  sim.LocalKeys("k", 15000);
  EXPECT_EQ(DoorReadKey(), 'k');
  EXPECT_EQ(DoorState.SecondsLeft, 3600 - 15);
}

TEST_F(InputTest, CarrierLostDuringAWait) {
  Remote();
  sim.CarrierAt(false, At(4));
  sim.ClearInterrupts();
  RunResult r = Run([] { DoorReadKey(); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(sim.ElapsedMs(), At(4));  // the pass that waited into the drop ended the run
  EXPECT_FALSE(DoorState.FossilActive);
  EXPECT_TRUE(FossilCalls(0x08).empty());
  EXPECT_TRUE(FossilCalls(0x05).empty());
  EXPECT_EQ(Escaped(TakeSent()), "");
  const int y = RowWith("* Lost Carrier!");
  ASSERT_NE(y, 0);
  EXPECT_EQ(RowText(y), "* Lost Carrier!");
  EXPECT_EQ(AttrAt(1, y), 0x0C);
  EXPECT_EQ(ConsoleWhereY(), y + 1);
}

TEST_F(InputTest, LocalKeyGoesBeforeAWaitingRemoteKey) {
  Remote();
  sim.RemoteBytes("R");
  sim.LocalKeys("L");
  sim.ClearInterrupts();
  EXPECT_EQ(DoorReadKey(), 'L');
  EXPECT_TRUE(FossilCalls(0x02).empty());
  EXPECT_EQ(DoorReadKey(), 'R');
  EXPECT_EQ(FossilCalls(0x02).size(), 1u);
}

TEST_F(InputTest, RemoteKeyIsReceivedOnlyAfterTheStatusShowedData) {
  Remote();
  sim.RemoteBytes("r", 3000);
  sim.ClearInterrupts();
  EXPECT_EQ(DoorReadKey(), 'r');
  EXPECT_EQ(sim.ElapsedMs(), 3000);
  const std::vector<InterruptRecord>& calls = sim.Interrupts();
  int receives = 0;
  const InterruptRecord* last_fossil = nullptr;
  for (const InterruptRecord& call : calls) {
    if (call.n != 0x14) continue;
    if (call.in.AH() == 0x02) {
      ++receives;
      ASSERT_NE(last_fossil, nullptr);
      EXPECT_EQ(last_fossil->in.AH(), 0x03);
      EXPECT_NE(last_fossil->out.AH() & 0x01, 0);
      EXPECT_EQ(call.in.DX, 0);  // COM1 is FOSSIL port 0
      EXPECT_EQ(call.at_ms, 3000);
    }
    last_fossil = &call;
  }
  EXPECT_EQ(receives, 1);
}

TEST_F(InputTest, KeysThatBecomeNulResetIdleButDoNotEndTheWait) {
  struct Case {
    const char* name;
    bool remote;
    std::string first;  // at 100 s; "y" follows at 150 s
  };
  const Case cases[] = {
      {"local key dropped by OnLocalKey", false, "x"},
      {"caller's key dropped by OnRemoteKey", true, "x"},
      {"NUL from the caller", true, "\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Remote();
    DoorState.OnLocalKey = [](char k) { return k == 'x' ? '\0' : k; };
    DoorState.OnRemoteKey = DoorState.OnLocalKey;
    if (c.remote) {
      sim.RemoteBytes(c.first, 100000);
      sim.RemoteBytes("y", 150000);
    } else {
      sim.LocalKeys(c.first, 100000);
      sim.LocalKeys("y", 150000);
    }
    EXPECT_EQ(DoorReadKey(), 'y');
    EXPECT_EQ(sim.ElapsedMs(), 150000);
    EXPECT_EQ(DoorState.KeyRead, 'y');
    // Without the reset at 100 s the warning would have come at 120 s.
    EXPECT_EQ(Escaped(TakeSent()), "");
  }
}

TEST_F(InputTest, KeyWaiting) {
  EXPECT_FALSE(DoorKeyWaiting());  // not started
  Local();
  sim.RemoteBytes("r");
  sim.ClearInterrupts();
  EXPECT_FALSE(RemoteKeyWaiting());  // a local call has no port to ask
  EXPECT_TRUE(FossilCalls(0x03).empty());
  sim.LocalKeys("l");
  EXPECT_TRUE(DoorKeyWaiting());

  Fresh();
  Remote();
  EXPECT_FALSE(DoorKeyWaiting());
  sim.RemoteBytes("r");
  EXPECT_TRUE(RemoteKeyWaiting());
  EXPECT_TRUE(DoorKeyWaiting());
}

TEST_F(InputTest, TimeLeftHms) {
  struct Case {
    const char* name;
    std::int32_t seconds_left;
    const char* text;
  };
  const Case cases[] = {
      {"zero", 0, "00:00:00"},
      {"negative", -75, "-00:01:15"},
      {"hours above 99 take more digits", 3600 * 100 + 1, "100:00:01"},
      {"an ordinary call", 59999, "16:39:59"},
      {"most negative", INT32_MIN, "-596523:14:08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState.SecondsLeft = c.seconds_left;
    EXPECT_EQ(TimeLeftHms(), c.text);
  }
}

}  // namespace
