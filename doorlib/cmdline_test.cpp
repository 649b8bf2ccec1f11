// The command line: every switch in both prefixes and letter cases, the
// order of switches, the drop-file choice, the local login, the usage
// screen, and the string routines the parser uses.
#include "doorlib/cmdline.h"

#include <cstdint>
#include <string>

#include "driver/doorstate.h"
#include "driver/input.h"
#include "testing/dropfiles.h"
#include "testing/fixture.h"

namespace {

using namespace std::string_literals;

class CmdLineTest : public SimTest {
 protected:
  // A fresh machine (the files stay) booted with the tail, then the parser.
  RunResult Parse(const std::string& tail, const char* name = "QUIBBET", const std::string& keys = "") {
    ResetMachine();
    if (!keys.empty()) sim.LocalKeys(keys);
    Boot(tail);
    DoorState.DoorTitle = "Quibbet Purity Test";
    DoorState.DoorVersion = "1.7";
    return Run([name] { ParseCommandLine(name); });
  }
  bool UsageShown() const {
    return RowText(2) == "Quibbet Purity Test v1.7" && RowText(7).rfind("Example: QUIBBET.EXE", 0) == 0;
  }
  bool ScreenHas(const std::string& text) const {
    for (int y = 1; y <= 25; ++y)
      if (Row(y).find(text) != std::string::npos) return true;
    return false;
  }
};

// ---------------------------------------------------------------- string routines

TEST(CmdLineTextTest, UpperCase) {
  struct Case {
    const char* name;
    std::string text, expected;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"letters", "abc XYZ", "ABC XYZ"},
      {"switch", "-dd:\\bbs\\door.sys", "-DD:\\BBS\\DOOR.SYS"},
      {"next to the letters", "`{@[", "`{@["},
      {"CP437 letters stay", "\x84\x81\x82", "\x84\x81\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpperCase(c.text).str(), c.expected);
  }
}

TEST(CmdLineTextTest, TrimChar) {
  struct Case {
    const char* name;
    std::string text;
    char ch;
    std::string left, right, both;
  };
  const Case cases[] = {
      {"empty", "", ' ', "", "", ""},
      {"blanks around", "  a b  ", ' ', "a b  ", "  a b", "a b"},
      {"only the character", "xxx", 'x', "", "", ""},
      {"other character", "xxaxx", 'x', "axx", "xxa", "a"},
      {"nothing to trim", "abc", ' ', "abc", "abc", "abc"},
      {"a tab is not a blank", "\t a \t", ' ', "\t a \t", "\t a \t", "\t a \t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimLeftChar(c.text, c.ch).str(), c.left);
    EXPECT_EQ(TrimRightChar(c.text, c.ch).str(), c.right);
    EXPECT_EQ(TrimChar(c.text, c.ch).str(), c.both);
  }
}

TEST(CmdLineTextTest, FileNameAndDirectoryParts) {
  struct Case {
    const char* name;
    std::string path, file, directory;
  };
  const Case cases[] = {
      {"drive and directory", "C:\\BBS\\DOOR.SYS", "DOOR.SYS", "C:\\BBS\\"},
      {"name alone", "DOOR.SYS", "DOOR.SYS", ""},
      {"blanks around", "  C:\\BBS\\DOOR.SYS  ", "DOOR.SYS", "C:\\BBS\\"},
      {"drive without a backslash", "C:DOOR.SYS", "C:DOOR.SYS", ""},
      {"directory only", "C:\\BBS\\", "", "C:\\BBS\\"},
      {"directory with a trailing blank", "C:\\BBS\\ ", "", "C:\\BBS\\"},
      {"root", "\\DOOR.SYS", "DOOR.SYS", "\\"},
      {"empty", "", "", ""},
      {"blanks only", "   ", "", ""},
      {"deep", "D:\\BBS\\NODE2\\DORINFO1.DEF", "DORINFO1.DEF", "D:\\BBS\\NODE2\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileNamePart(c.path).str(), c.file);
    EXPECT_EQ(DirectoryPart(c.path).str(), c.directory);
  }
}

// Linux BBSes hand over paths like /sbbs/node2/DOOR.SYS: the forward slash
// separates like the backslash, alone or mixed with it.
TEST(CmdLineTextTest, ForwardSlashSeparatesLikeTheBackslash) {
  struct Case {
    const char* name;
    std::string path, file, directory;
  };
  const Case cases[] = {
      {"Linux path", "/SBBS/NODE2/DOOR.SYS", "DOOR.SYS", "/SBBS/NODE2/"},
      {"relative", "NODE2/DOOR.SYS", "DOOR.SYS", "NODE2/"},
      {"mixed, slash last", "C:\\BBS/DOOR.SYS", "DOOR.SYS", "C:\\BBS/"},
      {"mixed, backslash last", "/BBS\\DOOR.SYS", "DOOR.SYS", "/BBS\\"},
      {"directory only", "/SBBS/NODE2/", "", "/SBBS/NODE2/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileNamePart(c.path).str(), c.file);
    EXPECT_EQ(DirectoryPart(c.path).str(), c.directory);
  }
}

TEST(CmdLineTextTest, ParseNumber) {
  struct Case {
    const char* name;
    std::string text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"digit", "3", 3},
      {"empty", "", 0},
      {"letter", "X", 0},
      {"minus", "-1", -1},
      {"plus", "+2", 2},
      {"hex", "$0A", 10},
      {"hex lower", "$0a", 10},
      {"leading blank", " 7", 7},
      {"trailing blank", "7 ", 0},
      {"digits then letters", "12AB", 0},
      {"largest", "2147483647", 2147483647},
      {"too large", "2147483648", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNumber(c.text), c.expected);
  }
}

// ---------------------------------------------------------------- usage

TEST_F(CmdLineTest, UsageScreenEndsWithZeroAndSendsNothing) {
  struct Case {
    const char* name;
    std::string tail;
  };
  const Case cases[] = {
      {"no parameters", ""},
      {"blanks only", "   "},
      {"/?", "/?"},
      {"-?", "-?"},
      {"/H", "/H"},
      {"-h", "-h"},
      {"/HELP", "/HELP"},
      {"unknown switch", "/X"},
      {"unknown switch, dash", "-z"},
      {"no prefix", "DOOR.SYS"},
      {"lone slash", "/"},
      {"lone dash", "-"},
      {"a backslash is no prefix", "\\L"},
      {"help after a good switch", "/N3 /?"},
      {"stray word after /N", "/N 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Parse(c.tail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.runtime_error);
    EXPECT_TRUE(UsageShown()) << RowText(2) << " / " << RowText(7);
    EXPECT_FALSE(DoorState.DriverReady);
    EXPECT_EQ(Caller().opens, 0);
    EXPECT_EQ(Escaped(Caller().sent), "");
  }
}

TEST_F(CmdLineTest, SwitchesBeforeTheUsageScreenHaveActed) {
  RunResult r = Parse("/N7 -c /Q /L");
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(UsageShown());
  EXPECT_EQ(DoorState.NodeNumber, 7);
  EXPECT_FALSE(LocalMode);  // /L came after the unknown switch
}

// The usage screen's blank lines are door newlines: once a drop file has
// given a baud rate they reach the caller's port too, though the door run
// has not started. Nothing else of the screen does.
TEST_F(CmdLineTest, UsageAfterADropFileSendsItsBlankLines) {
  WriteFile("DOOR.SYS", DoorSysFile());
  RunResult r = Parse("/DDOOR.SYS /?");
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(UsageShown());
  EXPECT_EQ(Caller().opens, 0);
  EXPECT_EQ(Escaped(Caller().sent), "\\r\\n\\r\\n\\r\\n\\r\\n");
}

// ---------------------------------------------------------------- /N

TEST_F(CmdLineTest, NodeNumbers) {
  struct Case {
    const char* tail;
    std::uint8_t node;
  };
  const Case cases[] = {
      {"/N3", 3},      {"-n3", 3},      {"/n3", 3},         {"/N0", 0},      {"/N", 0},
      {"/Nx", 0},      {"/N256", 0},    {"/N-1", 255},      {"/N$0A", 10},   {"-n$0a", 10},
      {"/N12345", 210}, {"/N300", 44},  {"/N+5", 5},        {"/N0003", 3},   {"/N00003", 0},
      {"/NODE3", 0},   {"/N3 /N4", 4},  {"/N255", 255},     {"/N3x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    RunResult r = Parse(c.tail);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(DoorState.NodeNumber, c.node);
    EXPECT_EQ(DoorState.ShowNode, c.node != 0);
    EXPECT_TRUE(DoorState.DriverReady);  // DoorRestart ran
  }
}

TEST_F(CmdLineTest, NodeShowsOnTheStatusBar) {
  ASSERT_FALSE(Parse("/N3").ended);
  EXPECT_NE(Row(25).find("Node3"), std::string::npos) << Row(25);
  ASSERT_FALSE(Parse("/N0").ended);
  EXPECT_EQ(Row(25).find("Node"), std::string::npos) << Row(25);
}

// ---------------------------------------------------------------- /D

TEST_F(CmdLineTest, DropFileSwitch) {
  DoorSysValues sys;
  sys.baud = "19200";
  sys.node = "2";
  WriteFile("BBS/DOOR.SYS", DoorSysFile(sys));
  WriteFile("DOOR.SYS", DoorSysFile());
  WriteFile("sbbs/node2/door.sys", DoorSysFile(sys, "\n"));
  DorinfoValues dorinfo;
  dorinfo.baud = "2400 BAUD,N,8,1";
  WriteFile("BBS/NODE2/DORINFO1.DEF", DorinfoFile(dorinfo));
  struct Case {
    const char* name;
    std::string tail;
    std::string drop_path;
    std::int32_t baud;
    std::string real_name;
  };
  const Case cases[] = {
      {"/D with a drive", "/DD:\\BBS\\DOOR.SYS", "D:\\BBS\\", 19200, "JOHN SMITH"},
      {"lower case", "-dd:\\bbs\\door.sys", "D:\\BBS\\", 19200, "JOHN SMITH"},
      {"no directory: the current one", "/DDOOR.SYS", "", 38400, "JOHN SMITH"},
      {"Linux path", "/D/sbbs/node2/door.sys", "/SBBS/NODE2/", 19200, "JOHN SMITH"},
      {"DORINFO1.DEF", "/N2 /DC:\\BBS\\NODE2\\DORINFO1.DEF", "C:\\BBS\\NODE2\\", 2400, "John Smith"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Parse(c.tail);
    EXPECT_FALSE(r.ended) << "code " << r.code;
    EXPECT_EQ(DropPath.str(), c.drop_path);
    EXPECT_EQ(DoorState.BaudRate, c.baud);
    EXPECT_EQ(DoorState.RealName.str(), c.real_name);
    EXPECT_TRUE(DoorState.DriverReady);
    EXPECT_EQ(Caller().opens, 1);
  }
}

// Drop files as BBSes name and hand them over: DORINFO<x>.DEF for any node
// letter or digit, DOOR32.SYS, and a directory, searched for DOOR.SYS, then
// DORINFO1.DEF, then DOOR32.SYS, in any letter case.
TEST_F(CmdLineTest, DropFileNamesAsBbsesWriteThem) {
  DorinfoValues node2;
  node2.baud = "2400 BAUD,N,8,1";
  WriteFile("BBS/NODE2/DORINFO2.DEF", DorinfoFile(node2));
  WriteFile("enigma/nodea/dorinfoa.def", DorinfoFile(node2, "\n"));
  DoorSysValues sys;
  sys.baud = "19200";
  WriteFile("sbbs/node3/door.sys", DoorSysFile(sys, "\n"));
  WriteFile("BBS/NODE4/DORINFO1.DEF", DorinfoFile(node2));
  WriteFile("BBS/NODE5/DORINFO1.DEF", DorinfoFile(node2));
  WriteFile("BBS/NODE5/DOOR.SYS", DoorSysFile(sys));
  Door32Values door32;
  door32.baud = "115200";
  WriteFile("mystic/temp1/door32.sys", Door32File(door32));
  WriteFile("sbbs/node6/DOOR32.SYS", Door32File(door32, "\n"));
  WriteFile("sbbs/node7/DOOR32.SYS", Door32File(door32, "\n"));
  WriteFile("sbbs/node7/DOOR.SYS", DoorSysFile(sys, "\n"));
  struct Case {
    const char* name;
    std::string tail;
    std::string drop_path;
    std::int32_t baud;
  };
  const Case cases[] = {
      {"DORINFO2.DEF", "/DC:\\BBS\\NODE2\\DORINFO2.DEF", "C:\\BBS\\NODE2\\", 2400},
      {"node letter, lower case", "/d/enigma/nodea/dorinfoa.def", "/ENIGMA/NODEA/", 2400},
      {"directory holding door.sys", "/D/sbbs/node3", "/SBBS/NODE3/", 19200},
      {"directory with a separator", "/DC:\\BBS\\NODE4\\", "C:\\BBS\\NODE4\\", 2400},
      {"DOOR.SYS before DORINFO1.DEF", "/DC:\\BBS\\NODE5", "C:\\BBS\\NODE5\\", 19200},
      {"door32.sys, lower case", "-d/mystic/temp1/door32.sys", "/MYSTIC/TEMP1/", 115200},
      {"directory holding DOOR32.SYS alone", "/D/sbbs/node6", "/SBBS/NODE6/", 115200},
      {"DOOR.SYS before DOOR32.SYS", "/D/sbbs/node7/", "/SBBS/NODE7/", 19200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Parse(c.tail);
    EXPECT_FALSE(r.ended) << "code " << r.code;
    EXPECT_EQ(DropPath.str(), c.drop_path);
    EXPECT_EQ(DoorState.BaudRate, c.baud);
    EXPECT_EQ(DoorState.SecondsLeft, 3600);
    EXPECT_EQ(Caller().opens, 1);
    // The call's start alone: no warning.
    ASSERT_EQ(sim.log_lines.size(), 1u);
    EXPECT_EQ(sim.log_lines[0].rfind("start: ", 0), 0u) << sim.log_lines[0];
  }
}

// A name the door does not read (Synchronet's 31-line DOOR.SYS type hands
// over XTRN.DAT) or a directory without a drop file: the drop-file warning
// and a line for the sysop's log, never a call that starts with no time.
TEST_F(CmdLineTest, DropFileNamesTheDoorCannotReadGetTheWarning) {
  WriteFile("sbbs/node1/XTRN.DAT", "31\r\n");
  WriteFile("DOOR.SYS", DoorSysFile());
  WriteFile("BBS/DOOR.SYS", DoorSysFile());
  WriteFile("EMPTY/README", "");
  struct Case {
    const char* name;
    std::string tail;
    std::string logged;
  };
  const Case cases[] = {
      {"XTRN.DAT", "/D/sbbs/node1/xtrn.dat",
       "drop file \"/sbbs/node1/xtrn.dat\": not one the door reads (DOOR.SYS, DORINFO#.DEF (# the node)"},
      {"DOOR.SYS.BAK", "/DDOOR.SYS.BAK", "\"DOOR.SYS.BAK\": not one"},
      {"drive without a backslash", "/DC:DOOR.SYS", "\"C:DOOR.SYS\": not one"},
      {"DORINFO.DEF", "/DC:\\BBS\\DORINFO.DEF", "\"C:\\BBS\\DORINFO.DEF\": not one"},
      {"DORINFO12.DEF", "/DC:\\BBS\\DORINFO12.DEF", "\"C:\\BBS\\DORINFO12.DEF\": not one"},
      {"DORINFO_.DEF", "/DC:\\BBS\\DORINFO_.DEF", "\"C:\\BBS\\DORINFO_.DEF\": not one"},
      {"/D alone", "/D", "drop file \"\": not one"},
      {"directory without one", "/D/empty", "\"/empty\": a directory holding none of DOOR.SYS, DORINFO1.DEF"},
      {"missing directory", "/DC:\\NOWHERE\\", "drop file \"C:\\NOWHERE\\\": no such folder"},
      {"missing directory, Linux path", "/D/bbs/node9/", "drop file \"/bbs/node9/\": no such folder"},
      {"a file named as a directory", "/DDOOR.SYS/", "drop file \"DOOR.SYS/\": no such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Parse(c.tail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(RowText(2), "WARNING: System can't find DORINFO1.DEF, DOOR.SYS, or CHDOOR.DAT!");
    EXPECT_FALSE(DoorState.DriverReady);
    EXPECT_EQ(Caller().opens, 0);
    EXPECT_EQ(Escaped(Caller().sent), "");
    ASSERT_EQ(sim.log_lines.size(), 2u);
    EXPECT_NE(sim.log_lines[0].find(c.logged), std::string::npos) << sim.log_lines[0];
    EXPECT_EQ(sim.log_lines[1], "end: driver warning: drop file not found, exit code 0");
  }
}

// /N with no drop file reads nothing: the door starts from the start-up
// defaults, which give no time, and the first key wait ends the run as
// time used up.
TEST_F(CmdLineTest, NodeSwitchAloneReadsNothing) {
  WriteFile("DOOR.SYS", DoorSysFile());
  RunResult r = Parse("/N2");
  ASSERT_FALSE(r.ended) << "code " << r.code;
  EXPECT_EQ(DropPath.str(), "");
  EXPECT_EQ(DoorState.LastError, 0);
  EXPECT_EQ(DoorState.BaudRate, 0);
  EXPECT_EQ(DoorState.SecondsLeft, 0);
  EXPECT_EQ(DoorState.RealName.str(), "");
  EXPECT_TRUE(DoorState.DriverReady);
  EXPECT_EQ(Caller().opens, 0);

  RunResult wait = Run([] { DoorReadKey(); });
  EXPECT_TRUE(wait.ended);
  EXPECT_EQ(wait.code, 0);
  EXPECT_TRUE(ScreenHas("* Daily time limit has been exceeded!"));
}

// The sysop's log names the file as typed, and says whether it is there
// at all.
TEST_F(CmdLineTest, MissingDropFileShowsTheWarningLocally) {
  MakeDir("bbs/node2/DOOR.SYS");  // a folder where the file should be
  struct Case {
    const char* tail;
    std::string logged;
  };
  const Case cases[] = {
      {"/DC:\\NOWHERE\\DOOR.SYS", "drop file \"C:\\NOWHERE\\DOOR.SYS\": no such file"},
      {"/DDORINFO1.DEF", "drop file \"DORINFO1.DEF\": no such file"},
      {"/N3 /D/sbbs/node9/door.sys", "drop file \"/sbbs/node9/door.sys\": no such file"},
      {"/DDORINFO2.DEF", "drop file \"DORINFO2.DEF\": no such file"},
      {"/DDorInfo2.Def", "drop file \"DorInfo2.Def\": no such file"},
      {"/D/bbs/node2/door.sys", "drop file \"/bbs/node2/door.sys\": cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    RunResult r = Parse(c.tail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.runtime_error);
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(RowText(2), "WARNING: System can't find DORINFO1.DEF, DOOR.SYS, or CHDOOR.DAT!");
    EXPECT_FALSE(DoorState.DriverReady);
    EXPECT_EQ(Caller().opens, 0);
    EXPECT_EQ(Escaped(Caller().sent), "");
    ASSERT_EQ(sim.log_lines.size(), 2u);
    EXPECT_EQ(sim.log_lines[0], c.logged);
    EXPECT_EQ(sim.log_lines[1], "end: driver warning: drop file not found, exit code 0");
  }
}

// The path as typed is looked up first, and each folder on it in its exact
// case before any other: /bbs/node1 is found beside a /BBS of its own, and
// the other way round.
TEST_F(CmdLineTest, AnExactlySpelledPathWinsOverOneInAnotherCase) {
  DoorSysValues lower, upper;
  lower.baud = "19200";
  upper.baud = "2400";
  WriteFile("bbs/node1/DOOR.SYS", DoorSysFile(lower));
  WriteFile("BBS/NODE1/door.sys", DoorSysFile(upper));
  WriteFile("BBS/README", "");
  struct Case {
    const char* tail;
    std::int32_t baud;
    std::string drop_path;
  };
  const Case cases[] = {
      {"/D/bbs/node1/DOOR.SYS", 19200, "/BBS/NODE1/"}, {"/D/bbs/node1/door.sys", 19200, "/BBS/NODE1/"},
      {"/D/BBS/NODE1/door.sys", 2400, "/BBS/NODE1/"},  {"/D/BBS/NODE1/DOOR.SYS", 2400, "/BBS/NODE1/"},
      {"/D/bbs/node1", 19200, "/BBS/NODE1/"},          {"/D/BBS/NODE1/", 2400, "/BBS/NODE1/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    RunResult r = Parse(c.tail);
    EXPECT_FALSE(r.ended) << "code " << r.code;
    EXPECT_EQ(DoorState.BaudRate, c.baud);
    EXPECT_EQ(DropPath.str(), c.drop_path);
  }
}

TEST_F(CmdLineTest, FossilFailureAfterTheDropFileIsReported) {
  WriteFile("DOOR.SYS", DoorSysFile());
  ResetMachine();
  Boot("/DDOOR.SYS");
  Caller().open_succeeds = false;
  RunResult r = Run([] { ParseCommandLine("QUIBBET"); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(ScreenHas("WARNING: Error initializing FOSSIL driver!"));
  // The driver had started, so the caller reads the warning as well.
  EXPECT_NE(Caller().sent.find("Error initializing FOSSIL driver!"), std::string::npos) << Escaped(Caller().sent);
}

// ---------------------------------------------------------------- order

TEST_F(CmdLineTest, SwitchesActInOrder) {
  DoorSysValues node2;
  node2.node = "2";
  WriteFile("DOOR.SYS", DoorSysFile(node2));
  struct Case {
    const char* tail;
    std::uint8_t node;
  };
  const Case cases[] = {
      {"/DDOOR.SYS /N5", 5},
      {"/N5 /DDOOR.SYS", 2},
      {"/N5 /DDOOR.SYS /N0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    ASSERT_FALSE(Parse(c.tail).ended);
    EXPECT_EQ(DoorState.NodeNumber, c.node);
    EXPECT_EQ(DoorState.ShowNode, c.node != 0);
  }
}

// ---------------------------------------------------------------- /C and /P

TEST_F(CmdLineTest, ClearAndPauseSwitchesActOnlyForTwoDoors) {
  WriteFile("DOOR.SYS", DoorSysFile());
  struct Case {
    const char* door;
    const char* tail;
    bool clear, pause;
  };
  const Case cases[] = {
      {"QUIBBET", "/C /P /DDOOR.SYS", true, true},
      {"QUIBBET", "-c -p", true, true},
      {"VELK", "/C", false, true},
      {"VELK", "/P", true, false},
      {"BRANTOL", "-clear -pause", false, false},
      {"velk", "/C /P", true, true},
      {"Brantol", "/C /P", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.door) + " " + c.tail);
    RunResult r = Parse(c.tail, c.door);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(ClearScreens, c.clear);
    EXPECT_EQ(PausePrompt, c.pause);
    EXPECT_EQ(DoorName.str(), c.door);
    EXPECT_TRUE(DoorState.DriverReady);
  }
}

TEST_F(CmdLineTest, ParserStartsFromItsOwnDefaults) {
  ResetMachine();
  Boot("/N2");
  LocalMode = true;
  ClearScreens = false;
  PausePrompt = false;
  DoorState.ShowTitleLine = false;
  ASSERT_FALSE(Run([] { ParseCommandLine("QUIBBET"); }).ended);
  EXPECT_FALSE(LocalMode);
  EXPECT_TRUE(ClearScreens);
  EXPECT_TRUE(PausePrompt);
  EXPECT_TRUE(DoorState.ShowTitleLine);
  EXPECT_EQ(DoorName.str(), "QUIBBET");
}

// ---------------------------------------------------------------- /L

TEST_F(CmdLineTest, LocalLogin) {
  struct Case {
    const char* name;
    std::string tail;
    std::string typed;
    std::string user;
  };
  const Case cases[] = {
      {"/L", "/L", "Alice\r", "Alice"},
      {"-l", "-l", "Alice\r", "Alice"},
      {"/LOCAL", "/LOCAL", "Alice\r", "Alice"},
      {"empty name", "/L", "\r", "Sysop"},
      {"blanks stay", "/L", "   \r", "   "},
      {"taken as typed", "/L", " bob SMITH \r", " bob SMITH "},
      {"edited with backspace", "/L", "Alx\bice\r", "Alice"},
      {"cut to 35", "/L", std::string(50, 'n') + "\r", std::string(35, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Parse(c.tail, "QUIBBET", c.typed);
    ASSERT_FALSE(r.ended) << "code " << r.code;
    EXPECT_EQ(RowText(1), "* Quibbet Purity Test Local Login");
    EXPECT_EQ(Row(2).substr(0, 19), "* Enter your name: ");
    EXPECT_TRUE(LocalMode);
    EXPECT_TRUE(DoorState.DriverReady);
    EXPECT_EQ(DoorState.RealName.str(), c.user);
    EXPECT_EQ(DoorState.Alias.str(), c.user);
    EXPECT_EQ(DoorState.ComPort, 1);
    EXPECT_EQ(DoorState.BaudRate, 0);
    EXPECT_EQ(DoorState.SecondsLeft, 57600);  // 16 hours: below the 60000 limit, kept
    EXPECT_EQ(DoorState.Emulation, 1);
    EXPECT_EQ(DoorState.StatusRow, 25);
    EXPECT_EQ(DoorState.LastError, 0);
    EXPECT_EQ(Caller().opens, 0);
    EXPECT_EQ(Escaped(Caller().sent), "");
  }
}

TEST_F(CmdLineTest, LocalLoginScreen) {
  ASSERT_FALSE(Parse("/L", "QUIBBET", "Alice\r").ended);
  EXPECT_EQ(RowText(2), "* Enter your name: Alice");
  // Tinted: capitals 15, small letters 11, the rest 9.
  struct Cell {
    int x, y;
    std::uint8_t attr;
  };
  const Cell cells[] = {{1, 1, 9}, {2, 1, 9}, {3, 1, 15}, {4, 1, 11}, {23, 1, 15}, {1, 2, 9}, {3, 2, 15}, {4, 2, 11}};
  for (const Cell& c : cells) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(AttrAt(c.x, c.y) & 0x0F, c.attr);
  }
  // The status bar: identity line above, the caller's name in the bar.
  EXPECT_NE(Row(24).find("Quibbet Purity Test"), std::string::npos) << Row(24);
  EXPECT_NE(Row(25).find("Alice"), std::string::npos) << Row(25);
}

// After /L there is no restart: the local run stays local whatever follows.
TEST_F(CmdLineTest, NoRestartAfterLocalLogin) {
  WriteFile("DOOR.SYS", DoorSysFile());
  RunResult r = Parse("/L /N4 /C", "QUIBBET", "Alice\r");
  ASSERT_FALSE(r.ended);
  EXPECT_TRUE(LocalMode);
  EXPECT_EQ(DoorState.NodeNumber, 4);
  EXPECT_TRUE(DoorState.ShowNode);
  EXPECT_EQ(DoorState.RealName.str(), "Alice");
  EXPECT_EQ(Caller().opens, 0);
}

TEST_F(CmdLineTest, LocalLoginThenDropFileDoesNotStartThePort) {
  WriteFile("DOOR.SYS", DoorSysFile());
  RunResult r = Parse("/L /DDOOR.SYS", "QUIBBET", "Alice\r");
  ASSERT_FALSE(r.ended);
  EXPECT_TRUE(LocalMode);
  EXPECT_EQ(DoorState.RealName.str(), "JOHN SMITH");  // the reader filled the state
  EXPECT_EQ(Caller().opens, 0);                        // but nothing started it again
}

}  // namespace
