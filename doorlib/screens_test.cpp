// The library's fixed screens: what the caller receives, what the local
// screen shows, and how each one ends.
#include "doorlib/screens.h"

#include <string>
#include <vector>

#include "doorlib/cmdline.h"
#include "driver/call.h"
#include "driver/doorstate.h"
#include "driver/output.h"
#include "platform/console.h"
#include "testing/fixture.h"

namespace {

const std::string kBarText = "\xB0\xB1\xB2 Press any key to continue \xB2\xB1\xB0";
// The bar's bytes after its newline, in ANSI on black; its first colour
// change leaves out the foreground when that was blue already.
std::string BarAnsi(bool after_blue = false) {
  return std::string(23, ' ') + (after_blue ? "ESC[40m" : "ESC[0;34;40m") +
         R"(\xb0\xb1\xb2ESC[44mESC[1;37;44m Press any key to continue ESC[40mESC[0;34;40m\xb2\xb1\xb0\r\n)";
}

class ScreensTest : public SimTest {
 protected:
  void SetUp() override { Fresh(); }
  void Fresh() {
    ResetMachine();
    Boot();
    DoorState.DoorTitle = "Quibbet Purity Test";
    DoorState.DoorVersion = "1.7";
    exits = 0;
    DoorState.OnExit = [] { ++exits; };
  }

  // FOSSIL calls of one function.
  int FossilCalls(std::uint8_t function) const {
    int n = 0;
    for (const InterruptRecord& r : sim.Interrupts())
      if (r.n == 0x14 && r.in.AH() == function) ++n;
    return n;
  }

  void Scribble() {
    for (int y = 1; y <= 23; ++y) {
      ConsoleGotoXY(1, y);
      ConsoleWrite(std::string(80, '#').substr(0, y == 23 ? 79 : 80));
    }
    ConsoleGotoXY(1, 1);
  }

  static int exits;  // OnExit calls, that is DoorExit reached its end
};
int ScreensTest::exits = 0;

TEST(RepeatCharTest, Counts) {
  EXPECT_EQ(RepeatChar('x', 0).str(), "");
  EXPECT_EQ(RepeatChar('-', 5).str(), "-----");
  EXPECT_EQ(RepeatChar('\xC4', 75).str(), std::string(75, '\xC4'));
  EXPECT_EQ(RepeatChar('=', 255).str(), std::string(255, '='));
  EXPECT_EQ(RepeatChar('=', 300).str(), std::string(255, '='));
  EXPECT_EQ(RepeatChar('=', -1).str(), "");
}

TEST_F(ScreensTest, PressAnyKeyShowsTheBarOnTheNextRowAndTakesOneKey) {
  StartRemote(1);
  ConsoleGotoXY(10, 5);
  sim.LocalKeys("xy", 3000);
  RunResult r = Run(PressAnyKey);
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(Escaped(TakeSent()), R"(\r\n)" + BarAnsi());
  EXPECT_EQ(RowText(6), std::string(23, ' ') + kBarText);
  EXPECT_EQ(AttrAt(23, 6), 0x07);  // the blanks come before the first code
  EXPECT_EQ(AttrAt(24, 6), 0x01);
  EXPECT_EQ(AttrAt(27, 6), 0x1F);
  EXPECT_EQ(AttrAt(53, 6), 0x1F);
  EXPECT_EQ(AttrAt(54, 6), 0x01);
  EXPECT_EQ(ConsoleWhereY(), 7);
  EXPECT_EQ(ConsoleReadKey(), 'y');  // one key taken, not echoed
  EXPECT_EQ(RowText(7), "");
}

TEST_F(ScreensTest, ReportMissingFile) {
  StartRemote(1);
  Scribble();
  sim.LocalKeys(" ", 5000);
  RunResult r = Run([] { ReportMissingFile("QUESTION.DAT"); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(Escaped(TakeSent()),
            "ESC[2JESC[H" + std::string(21, ' ') +
                R"(ESC[1;31;40mWARNING: I cannot find ESC[1;36;40mQUESTION.DATESC[1;31;40m.\r\n)"
                R"(\r\n)" +
                std::string(14, ' ') + R"(ESC[1;32;40mPlease notify your sysop of this error immediately.\r\n)" +
                R"(\r\n)" R"(\r\n)" + BarAnsi());
  EXPECT_EQ(RowText(1), std::string(21, ' ') + "WARNING: I cannot find QUESTION.DAT.");
  EXPECT_EQ(AttrAt(22, 1), 0x0C);
  EXPECT_EQ(AttrAt(45, 1), 0x0B);
  EXPECT_EQ(AttrAt(57, 1), 0x0C);
  EXPECT_EQ(RowText(2), "");
  EXPECT_EQ(RowText(3), std::string(14, ' ') + "Please notify your sysop of this error immediately.");
  EXPECT_EQ(AttrAt(15, 3), 0x0A);
  EXPECT_EQ(RowText(4), "");
  EXPECT_EQ(RowText(5), "");
  EXPECT_EQ(RowText(6), std::string(23, ' ') + kBarText);
  EXPECT_EQ(FossilCalls(0x08), 1);
  EXPECT_EQ(FossilCalls(0x05), 1);
}

std::vector<std::string> UsageRows(bool with_toggles) {
  std::vector<std::string> rows = {
      "",
      "Quibbet Purity Test v1.7",
      "Copyright (c) the Quibbet project. Free to run on any BBS.",
      "More doors and utilities for Linux BBS nodes: https://quibbet.example.org/",
      std::string(72, '='),
      "",
      "Example: QUIBBET.EXE /DD:\\BBS\\DOOR.SYS (single-line BBS)",
      "         QUIBBET.EXE /N%1 /DD:\\BBS\\NODE%1\\DORINFO1.DEF (multiline BBS)",
      "",
      "Other command line parameters:",
      "/N - Node number (if required)",
      "/D - Full path and filename of dropfile",
      "/L - Run in local mode",
  };
  if (with_toggles) {
    rows.push_back("/C - Toggles screen clearing (default: on)");
    rows.push_back("/P - Toggles \"pause prompt\"  (default: on)");
  }
  rows.push_back("/? - This help screen");
  rows.push_back("");
  rows.push_back("For more information about the command line switches, please consult");
  rows.push_back("the sysop documentation.");
  rows.push_back("");
  return rows;
}

TEST_F(ScreensTest, ShowUsageListsTheTogglesOnlyForVelkAndBrantol) {
  struct Case {
    const char* name;
    const char* door_name;
    bool toggles;
  };
  const Case cases[] = {
      {"this door", "QUIBBET", false},
      {"VELK", "VELK", true},
      {"BRANTOL", "BRANTOL", true},
      {"the name is compared with its case", "Velk", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    DoorName = c.door_name;
    Scribble();
    RunResult r = Run(ShowUsage);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(exits, 0);  // ended without DoorExit
    std::vector<std::string> rows = UsageRows(c.toggles);
    for (std::string& row : rows) {
      const std::size_t at = row.find("QUIBBET.EXE");
      if (at != std::string::npos) row.replace(at, 7, c.door_name);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i + 1));
      EXPECT_EQ(RowText(static_cast<int>(i + 1)), rows[i]);
    }
  }
}

TEST_F(ScreensTest, ShowUsageColours) {
  DoorName = "QUIBBET";
  Run(ShowUsage);
  struct Case {
    const char* name;
    int x, y;
    int attr;
  };
  const Case cases[] = {
      {"title capital", 1, 2, 0x0F}, {"title small letter", 2, 2, 0x0B}, {"title blank", 8, 2, 0x09},
      {"rule", 1, 5, 0x09},          {"example label", 1, 7, 0x03},      {"example command", 10, 7, 0x0D},
      {"example note", 40, 7, 0x07}, {"heading", 1, 10, 0x0E},           {"switch", 1, 11, 0x0F},
      {"dash", 4, 11, 0x02},         {"description", 6, 11, 0x0C},       {"parenthesis", 18, 11, 0x02},
      {"remark", 19, 11, 0x0B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AttrAt(c.x, c.y), c.attr);
  }
}

TEST_F(ScreensTest, ShowUsageSendsOnlyItsNewlinesAfterADropFileGaveABaudRate) {
  DoorName = "QUIBBET";
  DoorState.ComPort = 1;
  DoorState.BaudRate = 38400;
  RunResult r = Run(ShowUsage);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Escaped(TakeSent()), R"(\r\n\r\n\r\n\r\n)");
  EXPECT_EQ(RowText(2), "Quibbet Purity Test v1.7");
}

TEST_F(ScreensTest, ReportDriverErrorWithoutAWarningReturnsAndWritesNothing) {
  for (int code : {0, 3, 11, 255}) {
    SCOPED_TRACE(code);
    Fresh();
    StartRemote(1);
    ConsoleWrite("kept");
    DoorState.LastError = static_cast<std::uint8_t>(code);
    RunResult r = Run(ReportDriverError);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(RowText(1), "kept");
    EXPECT_EQ(Escaped(TakeSent()), "");
  }
}

TEST_F(ScreensTest, ReportDriverErrorWarnsAndEnds) {
  struct Case {
    const char* name;
    std::uint8_t code;
    int emulation;  // -1: the driver was never started
    bool fossil_fails;
    const char* shown;  // row 2
    const char* sent;
  };
  const Case cases[] = {
      {"1, not started: local only", 1, -1, false, "WARNING: FOSSIL driver not initialized!", ""},
      {"2, from DoorStart: both sides", 2, 1, true, "WARNING: Error initializing FOSSIL driver!",
       R"(\r\nESC[1;31;40mWARNING: ESC[1;33;40mError initializing FOSSIL driver!ESC[0;40m\r\n)"},
      {"9, drop file missing before the start: local only", 9, -1, false,
       "WARNING: System can't find DORINFO1.DEF, DOOR.SYS, or CHDOOR.DAT!", ""},
      {"10, in ASCII: no colours", 10, 0, false, "WARNING: Function not compatible with user's screen mode!",
       R"(\r\nWARNING: Function not compatible with user's screen mode!\r\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Caller().open_succeeds = !c.fossil_fails;
    if (c.emulation >= 0) StartRemote(static_cast<std::uint8_t>(c.emulation));
    Scribble();
    DoorState.LastError = c.code;
    RunResult r = Run(ReportDriverError);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(Escaped(TakeSent()), c.sent);
    EXPECT_EQ(RowText(1), "");  // cleared, then a blank line
    EXPECT_EQ(RowText(2), c.shown);
    EXPECT_EQ(RowText(3), "");
    EXPECT_EQ(AttrAt(1, 2), c.emulation == 0 ? 0x07 : 0x0C);
    EXPECT_EQ(AttrAt(10, 2), c.emulation == 0 ? 0x07 : 0x0E);
  }
}

const std::string kCredit1 = "Copyright (c) the Quibbet project, makers of fine doors";
const std::string kCredit2 = "Door driver: the Quibbet door driver for Linux BBS nodes";

TEST_F(ScreensTest, ShowExitScreenAnsi) {
  StartRemote(1);
  Scribble();
  sim.LocalKeys("q", 4000);
  RunResult r = Run(ShowExitScreen);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(exits, 1);
  const std::string sent = Escaped(TakeSent());

  std::string rule = R"(ESC[9;3HESC[0;34;40m\xc4)";
  for (int i = 1; i < 75; ++i) rule += R"(ESC[40m\xc4)";
  rule += R"(\r\n)";
  const std::string title =
      R"(ESC[10;29HESC[1;37;40mQESC[1;36;40muESC[40miESC[40mbESC[40mbESC[40meESC[40mt)"
      R"(ESC[1;34;40m ESC[1;37;40mPESC[1;36;40muESC[40mrESC[40miESC[40mtESC[40my)"
      R"(ESC[1;34;40m ESC[1;37;40mTESC[1;36;40meESC[40msESC[40mt)"
      R"(ESC[1;34;40m ESC[40m1ESC[40m.ESC[40m7\r\n)";
  ASSERT_EQ(sent.substr(0, 19), "ESC[2JESC[HESC[9;1H");
  EXPECT_EQ(sent.substr(19, rule.size()), rule);
  EXPECT_EQ(sent.substr(19 + rule.size(), title.size()), title);
  // Credits at their centring columns, the second rule at row 13, a blank
  // line, then the bar's newline and the bar.
  EXPECT_NE(sent.find("ESC[11;" + std::to_string(40 - kCredit1.size() / 2) + "H"), std::string::npos);
  EXPECT_NE(sent.find("ESC[12;" + std::to_string(40 - kCredit2.size() / 2) + "H"), std::string::npos);
  const std::string tail = R"(\r\n)" R"(\r\n)" + BarAnsi(true);
  ASSERT_GE(sent.size(), tail.size());
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);

  for (int y = 1; y <= 8; ++y) EXPECT_EQ(RowText(y), "") << "row " << y;
  EXPECT_EQ(RowText(9), "  " + std::string(75, '\xC4'));
  EXPECT_EQ(AttrAt(3, 9), 0x01);
  EXPECT_EQ(AttrAt(77, 9), 0x01);
  EXPECT_EQ(RowText(10), std::string(28, ' ') + "Quibbet Purity Test 1.7");
  EXPECT_EQ(AttrAt(29, 10), 0x0F);
  EXPECT_EQ(RowText(11), std::string(40 - kCredit1.size() / 2 - 1, ' ') + kCredit1);
  EXPECT_EQ(RowText(12), std::string(40 - kCredit2.size() / 2 - 1, ' ') + kCredit2);
  EXPECT_EQ(RowText(13), "  " + std::string(75, '\xC4'));
  EXPECT_EQ(RowText(14), "");
  EXPECT_EQ(RowText(15), "");
  EXPECT_EQ(RowText(16), std::string(23, ' ') + kBarText);
}

TEST_F(ScreensTest, ShowExitScreenWithoutClearingDrawsOverTheScreen) {
  StartRemote(1);
  Scribble();
  ClearScreens = false;
  sim.LocalKeys("q", 4000);
  Run(ShowExitScreen);
  EXPECT_EQ(Escaped(TakeSent()).substr(0, 16), "ESC[9;1HESC[9;3H");
  EXPECT_EQ(RowText(1), std::string(80, '#'));
  EXPECT_EQ(RowText(8), std::string(80, '#'));
  EXPECT_EQ(RowText(9), "##" + std::string(75, '\xC4') + "###");
  EXPECT_EQ(Row(10).substr(0, 28), std::string(28, '#'));
  EXPECT_EQ(Row(10).substr(28, 23), "Quibbet Purity Test 1.7");
  // The newlines only move the cursor: the rest of each row stays.
  EXPECT_EQ(RowText(14), std::string(80, '#'));
  // The bar's centring blanks are written, so they cover what was there.
  EXPECT_EQ(Row(16), std::string(23, ' ') + kBarText + std::string(80 - 23 - kBarText.size(), '#'));
}

TEST_F(ScreensTest, ShowExitScreenAscii) {
  StartRemote(0);
  ConsoleWrite("old");
  sim.LocalKeys("q", 4000);
  RunResult r = Run(ShowExitScreen);
  EXPECT_EQ(r.code, 0);
  const std::string rule(75, '\xC4');
  const std::string expected = "\f" + rule + "\r\n" + "Quibbet Purity Test 1.7\r\n" + kCredit1 + "\r\n" + kCredit2 +
                               "\r\n" + rule + "\r\n" + "\r\n" + "\r\n" + std::string(23, ' ') + kBarText + "\r\n";
  EXPECT_EQ(Escaped(TakeSent()), Escaped(expected));
  // No positioning: the tinted lines start at column 1 from the top, the
  // bar keeps its centring blanks; nothing is coloured.
  EXPECT_EQ(RowText(1), rule);
  EXPECT_EQ(AttrAt(1, 1), 0x07);
  EXPECT_EQ(RowText(2), "Quibbet Purity Test 1.7");
  EXPECT_EQ(RowText(5), rule);
  EXPECT_EQ(RowText(8), std::string(23, ' ') + kBarText);
  EXPECT_EQ(AttrAt(30, 8), 0x07);
}

}  // namespace
