// Program services: the command line, delays on the virtual clock, the end
// of the program and the run-time error report.
#include "platform/program.h"

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/memory.h"
#include "testing/fixture.h"

namespace {

class ProgramTest : public SimTest {};

std::vector<std::string> Params() {
  std::vector<std::string> params;
  for (int n = 1; n <= ParamCount(); ++n) params.push_back(ParamStr(n).str());
  return params;
}

TEST_F(ProgramTest, ParametersSplitAtEveryCharacterUpTo32) {
  struct Case {
    const char* name;
    std::string tail;
    std::vector<std::string> params;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"blanks only", "   ", {}},
      {"one", "/L", {"/L"}},
      {"a BBS's line", "/N2 /DC:\\BBS\\NODE2\\DORINFO1.DEF", {"/N2", "/DC:\\BBS\\NODE2\\DORINFO1.DEF"}},
      {"runs of blanks, leading and trailing", "  /N2    /L  ", {"/N2", "/L"}},
      {"tab and other controls separate", "a\tb\x01" "c\x1f" "d", {"a", "b", "c", "d"}},
      {"no quoting", "\"two words\" 'x y'", {"\"two", "words\"", "'x", "y'"}},
      {"DEL and CP437 letters are part of a parameter", "a\x7f\xe9 b", {"a\x7f\xe9", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot(c.tail, false);
    EXPECT_EQ(Params(), c.params);
  }
}

TEST_F(ProgramTest, ParamStrOutOfRangeIsEmpty) {
  Boot("/L /N2", false);
  EXPECT_EQ(ParamStr(0).str(), "");
  EXPECT_EQ(ParamStr(-1).str(), "");
  EXPECT_EQ(ParamStr(3).str(), "");
}

TEST_F(ProgramTest, CommandTailJoinsTheArgumentsWithBlanks) {
  EXPECT_EQ(CommandTailFrom({}), "");
  EXPECT_EQ(CommandTailFrom({"/L"}), "/L");
  EXPECT_EQ(CommandTailFrom({"/N2", "/Dx"}), "/N2 /Dx");
  // An argument with a blank in it is two parameters, as on DOS.
  Boot(CommandTailFrom({"/DC:\\MY DOORS\\DOOR.SYS", "/N1"}), false);
  EXPECT_EQ(Params(), (std::vector<std::string>{"/DC:\\MY", "DOORS\\DOOR.SYS", "/N1"}));
}

TEST_F(ProgramTest, DelayMsRunsTheVirtualClock) {
  Boot("", false);
  DelayMs(2500);
  EXPECT_EQ(sim.ElapsedMs(), 2500);
  DelayMs(0);
  DelayMs(-40);
  EXPECT_EQ(sim.ElapsedMs(), 2500);
}

TEST_F(ProgramTest, ProgramExitEndsWithTheCode) {
  Boot("", false);
  for (int code : {0, 1, 255}) {
    SCOPED_TRACE(code);
    RunResult r = Run([code] { ProgramExit(code); });
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, code);
    EXPECT_FALSE(r.runtime_error);
  }
}

TEST_F(ProgramTest, RunTimeErrorEndsWithTheErrorNumberAndKeepsTheReport) {
  Boot("", false);
  RunResult r = Run([] { RunTimeError(103, "reading QUESTION.DAT"); });
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.runtime_error);
  EXPECT_EQ(r.code, 103);
  EXPECT_EQ(sim.runtime_error_text, "reading QUESTION.DAT");
}

TEST_F(ProgramTest, StartUpBlanksTheScreenAndResetsTheConsole) {
  Boot("", false);
  ConsoleWindow(5, 5, 20, 10);
  ConsoleAttr = 0x4F;
  ConsoleWrite("left over");
  Boot("", false);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(Row(y), std::string(80, ' ')) << y;
  EXPECT_EQ(AttrAt(80, 25), 0x07);
  EXPECT_EQ(ConsoleAttr, 0x07);
  ConsoleWindowRect w = ConsoleCurrentWindow();
  EXPECT_EQ(w.x1, 1);
  EXPECT_EQ(w.y1, 1);
  EXPECT_EQ(w.x2, 80);
  EXPECT_EQ(w.y2, 25);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
}

TEST_F(ProgramTest, StartUpPutsTheScreenAtB000InMode7) {
  struct Case {
    std::uint8_t mode;
    std::uint16_t segment;
  };
  for (const Case& c : {Case{3, kColourVideoSegment}, Case{7, kMonoVideoSegment}, Case{2, kColourVideoSegment}}) {
    SCOPED_TRACE(c.mode);
    sim.profile.video_mode = c.mode;
    Boot("", false);
    EXPECT_EQ(ScreenSegment(), c.segment);
    ConsoleWrite("M");
    EXPECT_EQ(PeekByte(c.segment, 0), 'M');
    EXPECT_EQ(PeekByte(c.segment, 1), 0x07);
  }
}

TEST_F(ProgramTest, MemoryWrapsAtOneMegabyteAsAn8086Does) {
  Boot("", false);
  PokeByte(0xFFFF, 0x0010, 0x5A);
  EXPECT_EQ(PeekByte(0x0000, 0x0000), 0x5A);
  EXPECT_EQ(LinearAddress(0xB800, 0x0002), 0xB8002u);
  EXPECT_EQ(LinearAddress(0x1234, 0x0010), LinearAddress(0x1235, 0x0000));
}

}  // namespace

namespace {

class LongCommandLineTest : public SimTest {};

// A Linux BBS may pass a drop-file path longer than a DOS command tail could
// hold; it must reach the parser whole.
TEST_F(LongCommandLineTest, ALongDropFilePathIsNotCut) {
  const std::string path = "-D/" + std::string(150, 'n') + "/DOOR.SYS";
  Boot("/N2 " + path, false);
  ASSERT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(2).view(), path);
}

}  // namespace
