// Environment detection at start-up and the time-slice release, on the sim:
// which interrupts are made, in which order, and what they leave in DoorState.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/doorstate.h"
#include "driver/environment.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "testing/fixture.h"

namespace {

// An interrupt call as "21h/2B01h": the number and AX on entry.
std::string Named(const InterruptRecord& r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02Xh/%04Xh", r.n, r.in.AX);
  return buf;
}

class EnvironmentTest : public SimTest {
 protected:
  // Start-up with the given answers; the interrupts of DoorDriverInit only.
  std::vector<std::string> InitWith(const DosProfile& profile) {
    sim.profile = profile;
    Boot("", false);
    sim.ClearInterrupts();
    DoorDriverInit();
    return Calls();
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const InterruptRecord& r : sim.Interrupts()) calls.push_back(Named(r));
    return calls;
  }
};

DosProfile Profile(std::uint8_t dos_major, std::uint8_t desqview_al, std::uint8_t windows_al) {
  DosProfile p;
  p.dos_major = dos_major;
  p.desqview_al = desqview_al;
  p.windows_al = windows_al;
  return p;
}

TEST_F(EnvironmentTest, MultitaskerDetection) {
  const std::string dos = "21h/3000h", dv = "21h/2B01h", dv_level = "15h/DE0Bh", win = "2Fh/1600h",
                    share = "2Fh/1000h", shift = "16h/1200h", video = "10h/0F00h";
  struct Case {
    const char* name;
    DosProfile profile;
    std::uint8_t multitasker;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"plain DOS", Profile(5, 0xFF, 0x00), 0, {dos, dv, win, share, shift, video}},
      {"OS/2 2.x (DOS 20): no DESQview or Windows check", Profile(20, 0x02, 0x04), 2, {dos, share, shift, video}},
      {"OS/2 1.x (DOS 10)", Profile(10, 0xFF, 0x00), 2, {dos, share, shift, video}},
      {"DOS 9 is no OS/2", Profile(9, 0xFF, 0x00), 0, {dos, dv, win, share, shift, video}},
      {"DESQview: interface level right after its check, no Windows check", Profile(5, 0x02, 0x04), 1,
       {dos, dv, dv_level, share, shift, video}},
      {"DESQview answering 00h", Profile(5, 0x00, 0x00), 1, {dos, dv, dv_level, share, shift, video}},
      {"Windows 4.x", Profile(7, 0xFF, 0x04), 3, {dos, dv, win, share, shift, video}},
      {"Windows 3.x", Profile(5, 0xFF, 0x03), 3, {dos, dv, win, share, shift, video}},
      {"Windows check 80h: none", Profile(5, 0xFF, 0x80), 0, {dos, dv, win, share, shift, video}},
      {"Windows check 00h: none", Profile(5, 0xFF, 0x00), 0, {dos, dv, win, share, shift, video}},
      {"Windows check 01h: none", Profile(5, 0xFF, 0x01), 0, {dos, dv, win, share, shift, video}},
      {"Windows check FFh: none", Profile(5, 0xFF, 0xFF), 0, {dos, dv, win, share, shift, video}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InitWith(c.profile), c.calls);
    EXPECT_EQ(DoorState.Multitasker, c.multitasker);
  }
}

TEST_F(EnvironmentTest, DesqviewProbeAndInterfaceLevelRegisters) {
  InitWith(Profile(5, 0x02, 0x00));
  const auto& calls = sim.Interrupts();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[1].n, 0x21);
  EXPECT_EQ(calls[1].in.AX, 0x2B01);
  EXPECT_EQ(calls[1].in.CX, 0x4445);  // "DE"
  EXPECT_EQ(calls[1].in.DX, 0x5351);  // "SQ"
  EXPECT_EQ(calls[2].n, 0x15);
  EXPECT_EQ(calls[2].in.AX, 0xDE0B);
  EXPECT_EQ(calls[2].in.BX, 0x0200);
  int level_calls = 0;
  for (const auto& r : calls) level_calls += r.n == 0x15 && r.in.AX == 0xDE0B;
  EXPECT_EQ(level_calls, 1);
}

TEST_F(EnvironmentTest, ShareLoadedOnlyWhenTheCheckAnswersFFh) {
  struct Case {
    std::uint8_t al;
    bool loaded;
  };
  for (const Case& c : {Case{0x00, false}, Case{0xFF, true}, Case{0x01, false}, Case{0x80, false}}) {
    SCOPED_TRACE(c.al);
    DosProfile p;
    p.share_al = c.al;
    InitWith(p);
    EXPECT_EQ(DoorState.ShareLoaded, c.loaded);
  }
}

// Rows of text at the top of the screen: the credit notice, however long.
int NoticeRows(const SimSession& s) {
  int rows = 0;
  while (rows < 25 && !s.RowText(rows + 1).empty()) ++rows;
  return rows;
}

TEST_F(EnvironmentTest, RightShiftHeldShowsTheCreditNoticeAndWaits2500Ms) {
  DosProfile p;
  p.shift_state = 0x01;
  InitWith(p);
  const int rows = NoticeRows(*this);
  EXPECT_GE(rows, 1) << "the notice";
  EXPECT_EQ(RowText(rows + 1), "");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), rows + 2) << "the notice's line end, then one empty line";
  EXPECT_EQ(sim.ElapsedMs(), 2500);
  // The video mode is read after the pause: the pause is part of the check.
  EXPECT_EQ(Calls().back(), "10h/0F00h");
  EXPECT_EQ(sim.Interrupts().back().at_ms, 2500);
  EXPECT_EQ(Caller().sent, "");
  for (const auto& r : sim.Interrupts()) EXPECT_NE(r.n, 0x14) << "nothing goes to a caller";
}

TEST_F(EnvironmentTest, TheCreditNoticeComesBeforeThePauseAndTheEmptyLineAfterIt) {
  // A Ctrl-Break during the pause ends the program at the next output:
  // the notice is already on the screen, the empty line is not.
  DosProfile p;
  p.shift_state = 0x01;
  sim.profile = p;
  Boot("", false);
  sim.BreakAt(1000);
  RunResult r = Run(DoorDriverInit);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 255);
  const int rows = NoticeRows(*this);
  ASSERT_GE(rows, 2);
  EXPECT_EQ(RowText(rows), "^C");
  EXPECT_EQ(sim.ElapsedMs(), 2500);
}

TEST_F(EnvironmentTest, WithoutTheRightShiftNothingIsWrittenAndNothingWaits) {
  for (std::uint8_t shift : {std::uint8_t{0x00}, std::uint8_t{0x02}, std::uint8_t{0xFE}}) {  // 02h: left Shift
    SCOPED_TRACE(shift);
    DosProfile p;
    p.shift_state = shift;
    std::int64_t start = sim.ElapsedMs();
    InitWith(p);
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(RowText(y), "") << y;
    EXPECT_EQ(ConsoleWhereY(), 1);
    EXPECT_EQ(sim.ElapsedMs(), start);
  }
}

TEST_F(EnvironmentTest, VideoModeChoosesTheStatusColoursAndTheScreenSegment) {
  struct Case {
    std::uint8_t mode;
    bool mono;
    std::uint16_t segment;
  };
  for (const Case& c : {Case{7, true, kMonoVideoSegment}, Case{3, false, kColourVideoSegment},
                        Case{2, false, kColourVideoSegment}, Case{0, false, kColourVideoSegment}}) {
    SCOPED_TRACE(c.mode);
    DosProfile p;
    p.video_mode = c.mode;
    InitWith(p);
    EXPECT_EQ(DoorState.MonoVideo, c.mono);
    const StatusColourSet& s = DoorState.StatusColours;
    const std::vector<int> got = {s.StatusBaseColour, s.StatusLabelColour, s.TimeLeftColour, s.TimeUpColour,
                                  s.IdleColour,       s.IdleWarnColour,    s.NodeColour,     s.RealNameColour,
                                  s.AliasColour,      s.BaudColour,        s.MultitaskerColour,
                                  s.EmulationColour,  s.TitleLineColour};
    const std::vector<int> colour = {27, 25, 27, 28, 27, 154, 25, 30, 31, 25, 25, 25, 27};
    EXPECT_EQ(got, c.mono ? std::vector<int>(13, 112) : colour);
    EXPECT_EQ(ScreenSegment(), c.segment);
    ConsoleWrite("V");
    EXPECT_EQ(PeekByte(c.segment, 0), 'V');
  }
}

TEST_F(EnvironmentTest, ReleaseTimeSliceForEachMultitasker) {
  struct Case {
    const char* name;
    std::uint8_t multitasker;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"none: no interrupt", 0, {}},
      {"DESQview", 1, {"15h/1000h"}},
      {"OS/2", 2, {"2Fh/1680h"}},
      {"Windows", 3, {"2Fh/1680h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitWith(DosProfile{});
    DoorState.Multitasker = c.multitasker;
    sim.Advance(300);
    std::int64_t start = sim.ElapsedMs();
    sim.ClearInterrupts();
    ReleaseTimeSlice();
    EXPECT_EQ(Calls(), c.calls);
    // Idle time passes on the virtual clock up to the next second.
    EXPECT_EQ(sim.ElapsedMs(), (start / 1000 + 1) * 1000);
  }
}

TEST_F(EnvironmentTest, WithoutAMultitaskerTheWaitEndsWhenAKeyArrives) {
  InitWith(DosProfile{});
  ASSERT_EQ(DoorState.Multitasker, 0);
  sim.LocalKeys("k", 400);
  ReleaseTimeSlice();
  EXPECT_EQ(sim.ElapsedMs(), 400);
  sim.RemoteBytes("r", 650);
  ReleaseTimeSlice();
  EXPECT_EQ(sim.ElapsedMs(), 650);
  EXPECT_EQ(sim.Interrupts().size(), 6u) << "no interrupt after start-up";
}

TEST_F(EnvironmentTest, WindowsFoundWithAl80hOr00hReleasesNothing) {
  for (std::uint8_t al : {std::uint8_t{0x80}, std::uint8_t{0x00}}) {
    SCOPED_TRACE(al);
    InitWith(Profile(5, 0xFF, al));
    ASSERT_EQ(DoorState.Multitasker, 0);
    sim.ClearInterrupts();
    ReleaseTimeSlice();
    EXPECT_TRUE(sim.Interrupts().empty());
  }
}

}  // namespace
