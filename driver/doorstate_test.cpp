// DoorDriverInit: every start-up value of the state record and the hooks,
// set over whatever the record held before.
#include "driver/doorstate.h"

#include <cstring>

#include "driver/input.h"
#include "platform/console.h"
#include "testing/fixture.h"

namespace {

char Shout(char c) { return c == 'a' ? 'A' : c; }
void Boom() { FAIL() << "an old hook was kept"; }

class DoorStateTest : public SimTest {
 protected:
  // A record with every field away from its start value, so a field that
  // DoorDriverInit forgets shows.
  void Scribble() {
    DoorStateRecord& s = DoorState;
    s.RealName = "Old Name";
    s.Alias = "Old Alias";
    s.Emulation = 2;
    s.SecondsLeft = 1234;
    s.NodeNumber = 9;
    s.ShowNode = true;
    s.ComPort = 4;
    s.BaudRate = 19200;
    s.DriverReady = true;
    s.FossilActive = true;
    s.LastError = 9;
    s.ExitCode = 3;
    s.InactivityLimit = 5;
    s.MinuteWarned = true;
    s.IdleWarned = true;
    s.StatusRow = 1;
    s.StatusRowDrawn = 25;
    s.StatusExtraLines = 4;
    s.ShowTitleLine = true;
    std::memset(&s.StatusColours, 0x55, sizeof s.StatusColours);
    s.MonoVideo = true;
    s.LocalBell = false;
    s.LocalEcho = false;
    s.CurFore = 14;
    s.CurBack = 4;
    s.CurBlink = true;
    s.Multitasker = 3;
    s.ShareLoaded = true;
    s.OnLocalKey = Shout;
    s.OnRemoteKey = Shout;
    s.OnMinuteLeft = Boom;
    s.OnCarrierLost = Boom;
    s.OnExit = Boom;
    s.OnBeforeStart = Boom;
    s.FossilId = "Old FOSSIL";
    s.LastClock = 4321;
    s.IdleSeconds = 77;
    s.KeyRead = 'k';
    s.DoorTitle = "Old Door";
    s.DoorVersion = "9.9";
    s.DoorAuthor = "Old Author";
    s.DoorCopyright = "(c) Old";
    s.CallEnd = "carrier lost";
    ConsoleAttr = 0x4F;
  }
};

TEST_F(DoorStateTest, InitSetsEveryStartValue) {
  Boot("", false);
  Scribble();
  DoorDriverInit();
  const DoorStateRecord& s = DoorState;
  EXPECT_EQ(ConsoleAttr, 7);
  // Every field as a fresh record has it, but for what start-up detects on
  // the default sim (plain DOS, no SHARE, a colour screen) and the hooks,
  // which have tests of their own.
  DoorStateRecord fresh;
  fresh.OnLocalKey = s.OnLocalKey;
  fresh.OnRemoteKey = s.OnRemoteKey;
  fresh.OnMinuteLeft = s.OnMinuteLeft;
  fresh.OnCarrierLost = s.OnCarrierLost;
  fresh.OnExit = s.OnExit;
  fresh.OnBeforeStart = s.OnBeforeStart;
  EXPECT_EQ(s.Multitasker, 0);
  EXPECT_FALSE(s.ShareLoaded);
  EXPECT_FALSE(s.MonoVideo);
  EXPECT_TRUE(s == fresh) << "a field kept a value of the run before, or starts other than its default";
  // The start values a door relies on, stated here as well as in the
  // record: a changed default shows.
  EXPECT_FALSE(s.DriverReady);
  EXPECT_EQ(s.ComPort, 0);
  EXPECT_EQ(s.BaudRate, 0);
  EXPECT_FALSE(s.FossilActive);
  EXPECT_EQ(s.RealName.str(), "");
  EXPECT_EQ(s.Alias.str(), "");
  EXPECT_EQ(s.Emulation, 0);
  EXPECT_EQ(s.SecondsLeft, 0);
  EXPECT_FALSE(s.CurBlink);
  EXPECT_EQ(s.LastError, kErrNone);
  EXPECT_EQ(s.ExitCode, 0);
  EXPECT_TRUE(s.LocalEcho);
  EXPECT_EQ(s.InactivityLimit, 180);
  EXPECT_EQ(s.CurBack, 0);
  EXPECT_EQ(s.CurFore, 0);
  EXPECT_FALSE(s.ShowNode);
  EXPECT_EQ(s.NodeNumber, 1);
  EXPECT_TRUE(s.LocalBell);
  EXPECT_EQ(s.StatusRowDrawn, 0);
  EXPECT_EQ(s.StatusRow, 25);
  EXPECT_EQ(s.StatusExtraLines, 1);
  EXPECT_FALSE(s.ShowTitleLine);
  EXPECT_FALSE(s.IdleWarned);
  EXPECT_FALSE(s.MinuteWarned);
  EXPECT_EQ(s.StatusColours.StatusBaseColour, 27);
  EXPECT_EQ(s.StatusColours.IdleWarnColour, 154);
  EXPECT_EQ(s.StatusColours.TitleLineColour, 27);
  EXPECT_EQ(s.DoorVersion.str(), "0.00");  // shows no version
}

TEST_F(DoorStateTest, InitSetsTheSixHooksToTheirStartTargets) {
  Boot("", false);
  Scribble();
  DoorDriverInit();
  const DoorStateRecord& s = DoorState;
  EXPECT_EQ(s.OnLocalKey, &KeepKey);
  EXPECT_EQ(s.OnRemoteKey, &KeepKey);
  EXPECT_EQ(s.OnMinuteLeft, &WarnMinuteLeft);
  EXPECT_EQ(s.OnCarrierLost, &HandleCarrierLost);
  ASSERT_NE(s.OnExit, nullptr);
  ASSERT_NE(s.OnBeforeStart, nullptr);
  // The two empty hooks do nothing at all.
  const std::string before = Row(1) + Row(25);
  const std::int64_t ms = sim.ElapsedMs();
  const std::size_t calls = sim.Interrupts().size();
  s.OnExit();
  s.OnBeforeStart();
  EXPECT_EQ(Row(1) + Row(25), before);
  EXPECT_EQ(sim.ElapsedMs(), ms);
  EXPECT_EQ(sim.Interrupts().size(), calls);
  for (char c : {'a', 'Z', '\0', '\x1b', '\xff'}) EXPECT_EQ(s.OnLocalKey(c), c);
}

TEST_F(DoorStateTest, DetectionResultsLandInTheRecord) {
  sim.profile.windows_al = 0x04;
  sim.profile.share_al = 0xFF;
  sim.profile.video_mode = 7;
  Boot("", false);
  Scribble();
  DoorState.Multitasker = 1;  // start value 0 before the detection, not whatever was there
  DoorDriverInit();
  EXPECT_EQ(DoorState.Multitasker, 3);
  EXPECT_TRUE(DoorState.ShareLoaded);
  EXPECT_TRUE(DoorState.MonoVideo);
  EXPECT_EQ(DoorState.StatusColours.StatusBaseColour, 112);
  EXPECT_EQ(DoorState.StatusColours.IdleWarnColour, 112);
}

TEST_F(DoorStateTest, TheCreditNoticeIsWrittenInAttribute7) {
  sim.profile.shift_state = 0x01;
  Boot("", false);
  Scribble();
  DoorDriverInit();
  ASSERT_NE(CharAt(1, 1), ' ');
  EXPECT_EQ(AttrAt(1, 1), 0x07);
}

TEST_F(DoorStateTest, PStringFieldsKeepTheirCapacity) {
  Boot();
  DoorState.RealName = std::string(40, 'n');
  DoorState.FossilId = std::string(90, 'f');
  DoorState.DoorTitle = std::string(30, 't');
  DoorState.DoorVersion = "1.23456789";
  EXPECT_EQ(DoorState.RealName.size(), 35u);
  EXPECT_EQ(DoorState.FossilId.size(), 80u);
  EXPECT_EQ(DoorState.DoorTitle.size(), 25u);
  EXPECT_EQ(DoorState.DoorVersion.str(), "1.234567");
}

}  // namespace
