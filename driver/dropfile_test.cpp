// DOOR.SYS, DORINFO1.DEF and DOOR32.SYS readers, their number and name
// rules, and drop files as Linux BBSes write them for telnet callers.
#include "driver/dropfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "doorlib/cmdline.h"
#include "driver/doorstate.h"
#include "platform/interrupts.h"
#include "testing/dropfiles.h"
#include "testing/fixture.h"

namespace {

using namespace std::string_literals;
using Edits = std::vector<std::pair<int, std::string>>;  // line number (1-based), text

enum class Field { kComPort, kBaudRate, kNodeNumber, kSecondsLeft, kEmulation };

std::int64_t FieldValue(Field f) {
  switch (f) {
    case Field::kComPort:
      return DoorState.ComPort;
    case Field::kBaudRate:
      return DoorState.BaudRate;
    case Field::kNodeNumber:
      return DoorState.NodeNumber;
    case Field::kSecondsLeft:
      return DoorState.SecondsLeft;
    case Field::kEmulation:
      return DoorState.Emulation;
  }
  return -1;
}

std::vector<std::string> Edited(std::vector<std::string> lines, const Edits& edits) {
  for (const auto& [n, text] : edits) lines.at(static_cast<std::size_t>(n - 1)) = text;
  return lines;
}

// Values no reader would produce, so a field the reader left alone shows.
void Scribble() {
  DoorStateRecord& s = DoorState;
  s.ComPort = 77;
  s.BaudRate = 777;
  s.NodeNumber = 77;
  s.SecondsLeft = 7777;
  s.Emulation = 77;
  s.RealName = "Untouched Real";
  s.Alias = "Untouched Alias";
  s.LastError = 0;
}

class DropFileTest : public SimTest {
 protected:
  void SetUp() override { Boot(); }
  void Fresh() {
    ResetMachine();
    Boot();
  }
  void ExpectUntouched() {
    EXPECT_EQ(DoorState.ComPort, 77);
    EXPECT_EQ(DoorState.BaudRate, 777);
    EXPECT_EQ(DoorState.NodeNumber, 77);
    EXPECT_EQ(DoorState.SecondsLeft, 7777);
    EXPECT_EQ(DoorState.Emulation, 77);
    EXPECT_EQ(DoorState.RealName.str(), "Untouched Real");
    EXPECT_EQ(DoorState.Alias.str(), "Untouched Alias");
  }
};

// ---------------------------------------------------------------- DOOR.SYS

struct LineCase {
  const char* name;
  Edits edits;
  Field field;
  std::int64_t expected;
};

TEST_F(DropFileTest, DoorSysLines) {
  const LineCase cases[] = {
      {"COM1:", {{1, "COM1:"}}, Field::kComPort, 1},
      {"COM2:", {{1, "COM2:"}}, Field::kComPort, 2},
      {"COM0: port", {{1, "COM0:"}}, Field::kComPort, 0},
      {"COM0: clears the baud rate", {{1, "COM0:"}, {2, "38400"}}, Field::kBaudRate, 0},
      {"COM12: takes only the fourth character", {{1, "COM12:"}}, Field::kComPort, 1},
      {"COM1 without a colon", {{1, "COM1"}}, Field::kComPort, 1},
      {"fourth character not a digit", {{1, "COMX:"}}, Field::kComPort, 0},
      {"baud 2400", {{2, "2400"}}, Field::kBaudRate, 2400},
      {"baud 24 00: blanks stripped", {{2, "24 00"}}, Field::kBaudRate, 2400},
      {"baud with blanks around", {{2, " 57600 "}}, Field::kBaudRate, 57600},
      {"baud 2400BPS", {{2, "2400BPS"}}, Field::kBaudRate, 0},
      {"baud 115200", {{2, "115200"}}, Field::kBaudRate, 115200},
      {"node 2", {{4, "2"}}, Field::kNodeNumber, 2},
      {"node 257: low 8 bits", {{4, "257"}}, Field::kNodeNumber, 1},
      {"node with blanks", {{4, " 3 "}}, Field::kNodeNumber, 3},
      {"node -1", {{4, "-1"}}, Field::kNodeNumber, 255},
      {"node not a number", {{4, "two"}}, Field::kNodeNumber, 0},
      {"seconds", {{18, "5400"}}, Field::kSecondsLeft, 5400},
      {"seconds with blanks", {{18, " 54 00 "}}, Field::kSecondsLeft, 5400},
      {"seconds negative", {{18, "-30"}}, Field::kSecondsLeft, -30},
      {"line 19 minutes are not read", {{18, "120"}, {19, "999"}}, Field::kSecondsLeft, 120},
      {"GR", {{20, "GR"}}, Field::kEmulation, 1},
      {"gr", {{20, "gr"}}, Field::kEmulation, 1},
      {"Gr", {{20, "Gr"}}, Field::kEmulation, 1},
      {"GR with a trailing blank", {{20, "GR "}}, Field::kEmulation, 0},
      {"GR with a leading blank", {{20, " GR"}}, Field::kEmulation, 0},
      {"NG", {{20, "NG"}}, Field::kEmulation, 0},
      {"7E", {{20, "7E"}}, Field::kEmulation, 0},
      {"RIP", {{20, "RIP"}}, Field::kEmulation, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    WriteFile("DOOR.SYS", JoinLines(Edited(DoorSysLines(), c.edits)));
    ReadDoorSys("");
    EXPECT_EQ(FieldValue(c.field), c.expected);
    EXPECT_EQ(DoorState.LastError, 0);
  }
}

// A Linux BBS may hand over a line 1 such as "0" or "COM" for a telnet
// node; fewer than four characters mean no port, which makes it a local
// call, as for DORINFO1.DEF.
TEST_F(DropFileTest, DoorSysShortPortLineIsALocalCall) {
  for (const char* line : {"", "0", "CO", "COM"}) {
    SCOPED_TRACE(line);
    Fresh();
    Scribble();
    WriteFile("DOOR.SYS", JoinLines(Edited(DoorSysLines(), {{1, line}, {2, "38400"}})));
    ReadDoorSys("");
    EXPECT_EQ(DoorState.ComPort, 0);
    EXPECT_EQ(DoorState.BaudRate, 0);
  }
}

TEST_F(DropFileTest, DoorSysNameIsTakenAsItStands) {
  struct Case {
    const char* name;
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      {"upper case stays", "JOHN SMITH", "JOHN SMITH"},
      {"lower case stays", "john smith", "john smith"},
      {"blanks stay", " John  Smith ", " John  Smith "},
      {"cut to 35", std::string(20, 'A') + " " + std::string(20, 'B'),
       std::string(20, 'A') + " " + std::string(14, 'B')},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    WriteFile("DOOR.SYS", JoinLines(Edited(DoorSysLines(), {{10, c.line}})));
    ReadDoorSys("");
    EXPECT_EQ(DoorState.RealName.str(), c.expected);
    EXPECT_EQ(DoorState.Alias.str(), c.expected);
  }
}

TEST_F(DropFileTest, DoorSysWholeFile) {
  Scribble();
  DoorSysValues v;
  v.port = "COM2:";
  v.baud = "19200";
  v.node = "4";
  v.name = "Jane Doe";
  v.seconds = "2700";
  v.graphics = "GR";
  WriteFile("DOOR.SYS", DoorSysFile(v));
  ReadDoorSys("");
  EXPECT_EQ(DoorState.ComPort, 2);
  EXPECT_EQ(DoorState.BaudRate, 19200);
  EXPECT_EQ(DoorState.NodeNumber, 4);
  EXPECT_EQ(DoorState.RealName.str(), "Jane Doe");
  EXPECT_EQ(DoorState.Alias.str(), "Jane Doe");
  EXPECT_EQ(DoorState.SecondsLeft, 2700);
  EXPECT_EQ(DoorState.Emulation, 1);
  EXPECT_EQ(DoorState.LastError, 0);
}

// Every field has its line: one missing from a short file becomes 0 or
// empty, it does not keep what it held before.
TEST_F(DropFileTest, DoorSysEndingEarly) {
  struct Case {
    const char* name;
    std::size_t lines;
    std::int32_t seconds;
    std::uint8_t emulation;
    std::string real_name;
  };
  const Case cases[] = {
      {"ends after line 17", 17, 0, 0, "JOHN SMITH"},
      {"ends after line 19", 19, 3600, 0, "JOHN SMITH"},
      {"ends after line 9", 9, 0, 0, ""},
      {"exactly 20 lines", 20, 3600, 1, "JOHN SMITH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    std::vector<std::string> lines = DoorSysLines();
    lines.resize(c.lines);
    WriteFile("DOOR.SYS", JoinLines(lines));
    ReadDoorSys("");
    EXPECT_EQ(DoorState.SecondsLeft, c.seconds);
    EXPECT_EQ(DoorState.Emulation, c.emulation);
    EXPECT_EQ(DoorState.RealName.str(), c.real_name);
    EXPECT_EQ(DoorState.ComPort, 1);
    EXPECT_EQ(DoorState.LastError, 0);
  }
}

// ---------------------------------------------------------------- DORINFO1.DEF

TEST_F(DropFileTest, DorinfoLines) {
  const LineCase cases[] = {
      {"COM1", {{4, "COM1"}}, Field::kComPort, 1},
      {"COM2", {{4, "COM2"}}, Field::kComPort, 2},
      {"COM0", {{4, "COM0"}}, Field::kComPort, 0},
      {"COM12: fourth character", {{4, "COM12"}}, Field::kComPort, 1},
      {"COM: too short", {{4, "COM"}}, Field::kComPort, 0},
      {"empty port line", {{4, ""}}, Field::kComPort, 0},
      {"COM0 keeps the baud rate", {{4, "COM0"}, {5, "2400 BAUD,N,8,1"}}, Field::kBaudRate, 2400},
      {"38400 BAUD,N,8,1", {{5, "38400 BAUD,N,8,1"}}, Field::kBaudRate, 38400},
      {"bare 57600", {{5, "57600"}}, Field::kBaudRate, 57600},
      {"0 BAUD,N,8,1", {{5, "0 BAUD,N,8,1"}}, Field::kBaudRate, 0},
      {"leading blank", {{5, " 2400"}}, Field::kBaudRate, 0},
      {"no blank before BAUD", {{5, "2400BAUD,N,8,1"}}, Field::kBaudRate, 0},
      {"blanks are not stripped", {{5, "24 00 BAUD"}}, Field::kBaudRate, 24},
      {"emulation 0", {{10, "0"}}, Field::kEmulation, 0},
      {"emulation 2", {{10, "2"}}, Field::kEmulation, 2},
      {"emulation 3 stored", {{10, "3"}}, Field::kEmulation, 3},
      {"emulation 258: low 8 bits", {{10, "258"}}, Field::kEmulation, 2},
      {"emulation with a leading blank", {{10, " 1"}}, Field::kEmulation, 1},
      {"emulation with a trailing blank", {{10, "1 "}}, Field::kEmulation, 0},
      {"minutes 45", {{12, "45"}}, Field::kSecondsLeft, 2700},
      {"minutes with a trailing blank", {{12, "45 "}}, Field::kSecondsLeft, 0},
      {"minutes with a leading blank", {{12, " 45"}}, Field::kSecondsLeft, 2700},
      {"minutes negative", {{12, "-5"}}, Field::kSecondsLeft, -300},
      {"minutes wrap in 32 bits", {{12, "35791395"}}, Field::kSecondsLeft, 2147483700LL - 4294967296LL},
      {"hex minutes", {{12, "$10"}}, Field::kSecondsLeft, 960},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    WriteFile("DORINFO1.DEF", JoinLines(Edited(DorinfoLines(), c.edits)));
    ReadDorinfo("");
    EXPECT_EQ(FieldValue(c.field), c.expected);
    EXPECT_EQ(DoorState.LastError, 0);
  }
}

TEST_F(DropFileTest, DorinfoNames) {
  struct Case {
    const char* name;
    std::string first, last;
    std::string expected;
  };
  const Case cases[] = {
      {"upper case", "JOHN", "SMITH", "John Smith"},
      {"hyphen and blanks", "mary-jane", "van der berg", "Mary-Jane Van Der Berg"},
      {"apostrophe, no last name", "o'neil", "", "O'Neil"},
      {"digit first", "2nd", "", "2nd"},
      {"no last name, no trailing blank", "JOHN", "", "John"},
      {"a blank last name is not empty", "JOHN", " ", "John  "},
      {"no first name", "", "SMITH", " Smith"},
      {"cut to 35", std::string(20, 'A'), "BCDEFGHIJKLMNOPQRSTU",
       std::string("A") + std::string(19, 'a') + " Bcdefghijklmno"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    DorinfoValues v;
    v.first_name = c.first;
    v.last_name = c.last;
    WriteFile("DORINFO1.DEF", DorinfoFile(v));
    ReadDorinfo("");
    EXPECT_EQ(DoorState.RealName.str(), c.expected);
    EXPECT_EQ(DoorState.Alias.str(), c.expected);
  }
}

TEST_F(DropFileTest, DorinfoEndingEarly) {
  Scribble();
  std::vector<std::string> lines = DorinfoLines();
  lines.resize(9);
  WriteFile("DORINFO1.DEF", JoinLines(lines));
  ReadDorinfo("");
  EXPECT_EQ(DoorState.ComPort, 1);
  EXPECT_EQ(DoorState.BaudRate, 38400);
  EXPECT_EQ(DoorState.RealName.str(), "John Smith");
  EXPECT_EQ(DoorState.Emulation, 0);
  EXPECT_EQ(DoorState.SecondsLeft, 0);
  EXPECT_EQ(DoorState.NodeNumber, 77);  // DORINFO1.DEF has no node line
}

// ---------------------------------------------------------------- DOOR32.SYS

TEST_F(DropFileTest, Door32Lines) {
  const LineCase cases[] = {
      {"comm type 0: local port", {{1, "0"}}, Field::kComPort, 0},
      {"comm type 0: no baud rate", {{1, "0"}, {3, "38400"}}, Field::kBaudRate, 0},
      {"comm type 1: COM1", {{1, "1"}}, Field::kComPort, 1},
      {"comm type 2: COM1", {{1, "2"}}, Field::kComPort, 1},
      {"comm type with blanks", {{1, " 0 "}}, Field::kComPort, 0},
      {"comm type unknown: remote on COM1", {{1, "7"}}, Field::kComPort, 1},
      {"comm type not a number: remote on COM1", {{1, "telnet"}}, Field::kComPort, 1},
      {"comm type empty: remote on COM1", {{1, ""}}, Field::kComPort, 1},
      {"baud 19200", {{3, "19200"}}, Field::kBaudRate, 19200},
      {"baud with blanks", {{3, " 115 200 "}}, Field::kBaudRate, 115200},
      {"baud 0 on a socket: the default rate", {{3, "0"}}, Field::kBaudRate, 38400},
      {"baud not a number: the default rate", {{3, "fast"}}, Field::kBaudRate, 38400},
      {"baud negative: the default rate", {{3, "-1"}}, Field::kBaudRate, 38400},
      {"minutes 45", {{9, "45"}}, Field::kSecondsLeft, 2700},
      {"minutes with blanks", {{9, " 45 "}}, Field::kSecondsLeft, 2700},
      {"minutes not a number", {{9, "lots"}}, Field::kSecondsLeft, 0},
      {"minutes negative", {{9, "-2"}}, Field::kSecondsLeft, -120},
      {"minutes too many for seconds: no wrap", {{9, "99999999"}}, Field::kSecondsLeft, 2147483647},
      {"minutes far below: no wrap", {{9, "-99999999"}}, Field::kSecondsLeft, -2147483647 - 1},
      {"emulation 0 ASCII", {{10, "0"}}, Field::kEmulation, 0},
      {"emulation 1 ANSI", {{10, "1"}}, Field::kEmulation, 1},
      {"emulation 2 AVATAR", {{10, "2"}}, Field::kEmulation, 2},
      {"emulation 3 RIP: ANSI", {{10, "3"}}, Field::kEmulation, 1},
      {"emulation 4 maximum graphics: ANSI", {{10, "4"}}, Field::kEmulation, 1},
      {"emulation 5: ASCII", {{10, "5"}}, Field::kEmulation, 0},
      {"emulation -1: ASCII", {{10, "-1"}}, Field::kEmulation, 0},
      {"emulation 257: ASCII, not its low bits", {{10, "257"}}, Field::kEmulation, 0},
      {"emulation not a number: ASCII", {{10, "ANSI"}}, Field::kEmulation, 0},
      {"node 3", {{11, "3"}}, Field::kNodeNumber, 3},
      {"node with blanks", {{11, " 12 "}}, Field::kNodeNumber, 12},
      {"node 257: low 8 bits", {{11, "257"}}, Field::kNodeNumber, 1},
      {"node not a number", {{11, "two"}}, Field::kNodeNumber, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    WriteFile("DOOR32.SYS", JoinLines(Edited(Door32Lines(), c.edits)));
    ReadDoor32Sys("");
    EXPECT_EQ(FieldValue(c.field), c.expected);
    EXPECT_EQ(DoorState.LastError, 0);
  }
}

// Real name and alias have lines of their own, taken as they stand; when
// one is empty the other stands in for it.
TEST_F(DropFileTest, Door32Names) {
  const std::string long_name(40, 'x');
  struct Case {
    const char* name;
    std::string real_line, alias_line, real, alias;
  };
  const Case cases[] = {
      {"both", "Jane Doe", "JD", "Jane Doe", "JD"},
      {"case kept", "JANE doe", "jd", "JANE doe", "jd"},
      {"no alias", "Jane Doe", "", "Jane Doe", "Jane Doe"},
      {"no real name", "", "JD", "JD", "JD"},
      {"neither", "", "", "", ""},
      {"cut to 35", long_name, long_name, std::string(35, 'x'), std::string(35, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    WriteFile("DOOR32.SYS", JoinLines(Edited(Door32Lines(), {{6, c.real_line}, {7, c.alias_line}})));
    ReadDoor32Sys("");
    EXPECT_EQ(DoorState.RealName.str(), c.real);
    EXPECT_EQ(DoorState.Alias.str(), c.alias);
  }
}

// A serial or telnet call passes its descriptor to COM1's FOSSIL port
// before the port opens; a local call, a comm type the door does not
// know, or a handle that is no descriptor number passes none.
TEST_F(DropFileTest, Door32HandsTheDescriptorToThePort) {
  struct Case {
    const char* name;
    std::string comm_type, handle;
    bool handed;
    int comm;
    std::int32_t descriptor;
  };
  const Case cases[] = {
      {"telnet socket", "2", "5", true, 2, 5},
      {"serial line", "1", "7", true, 1, 7},
      {"a descriptor above 16 bits", "2", "70000", true, 2, 70000},
      {"handle 0", "2", "0", true, 2, 0},
      {"handle with blanks", "2", " 12 ", true, 2, 12},
      {"handle -1: none passed", "2", "-1", false, 0, 0},
      {"handle not a number", "2", "sock", false, 0, 0},
      {"handle empty", "2", "", false, 0, 0},
      {"local", "0", "5", false, 0, 0},
      {"comm type 3", "3", "5", false, 0, 0},
      {"comm type not a number", "x", "5", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Door32Values v;
    v.comm_type = c.comm_type;
    v.handle = c.handle;
    WriteFile("DOOR32.SYS", Door32File(v));
    ReadDoor32Sys("");
    ASSERT_EQ(sim.hand_overs.size(), c.handed ? 1u : 0u);
    if (!c.handed) continue;
    EXPECT_EQ(sim.hand_overs[0].port, 0);
    EXPECT_EQ(sim.hand_overs[0].comm_type, c.comm);
    EXPECT_EQ(sim.hand_overs[0].handle, c.descriptor);
  }
}

// A short file: what is missing becomes 0 or empty; a file that ends
// before its comm type is a remote call on COM1 with no descriptor.
TEST_F(DropFileTest, Door32EndingEarly) {
  struct Case {
    const char* name;
    std::size_t lines;
    std::int32_t port, baud, seconds;
    std::uint8_t emulation, node;
    std::string alias;
  };
  const Case cases[] = {
      {"empty file", 0, 1, 38400, 0, 0, 0, ""},
      {"ends after line 6", 6, 1, 38400, 0, 0, 0, "Jane Doe"},
      {"ends after line 9", 9, 1, 38400, 3600, 0, 0, "JD"},
      {"exactly 11 lines", 11, 1, 38400, 3600, 1, 1, "JD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    std::vector<std::string> lines = Door32Lines();
    lines.resize(c.lines);
    WriteFile("DOOR32.SYS", JoinLines(lines));
    ReadDoor32Sys("");
    EXPECT_EQ(DoorState.ComPort, c.port);
    EXPECT_EQ(DoorState.BaudRate, c.baud);
    EXPECT_EQ(DoorState.SecondsLeft, c.seconds);
    EXPECT_EQ(DoorState.Emulation, c.emulation);
    EXPECT_EQ(DoorState.NodeNumber, c.node);
    EXPECT_EQ(DoorState.Alias.str(), c.alias);
    EXPECT_EQ(DoorState.LastError, 0);
  }
}

TEST_F(DropFileTest, Door32MissingSetsLastError9AndChangesNothing) {
  std::filesystem::create_directories(Path("DIRS/DOOR32.SYS"));
  for (const char* directory : {"", "C:\\NOWHERE\\", "C:\\DIRS\\"}) {
    SCOPED_TRACE(directory);
    Scribble();
    ReadDoor32Sys(directory);
    EXPECT_EQ(DoorState.LastError, 9);
    ExpectUntouched();
    EXPECT_TRUE(sim.hand_overs.empty());
  }
}

// Through the command line: the descriptor reaches the port before it
// opens; comm type 0 opens no port at all.
TEST_F(DropFileTest, Door32HandOverComesBeforeThePortOpens) {
  struct Case {
    const char* name;
    std::string comm_type;
    int opens;
  };
  const Case cases[] = {{"socket", "2", 1}, {"serial", "1", 1}, {"local", "0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMachine();
    Door32Values v;
    v.comm_type = c.comm_type;
    WriteFile("node1/DOOR32.SYS", Door32File(v, "\n"));
    Boot("/D/node1/DOOR32.SYS");
    RunResult r = Run([] { ParseCommandLine("QUIBBET"); });
    EXPECT_FALSE(r.ended) << "code " << r.code;
    EXPECT_EQ(Caller().opens, c.opens);
    int hand_over_at = -1, open_at = -1;
    for (std::size_t i = 0; i < sim.Interrupts().size(); ++i) {
      const InterruptRecord& rec = sim.Interrupts()[i];
      if (rec.n != 0x14) continue;
      if (rec.in.AH() == kFossilHandOver && hand_over_at < 0) hand_over_at = static_cast<int>(i);
      if (rec.in.AH() == 0x04 && open_at < 0) open_at = static_cast<int>(i);
    }
    if (c.opens == 0) {
      EXPECT_EQ(hand_over_at, -1);
      EXPECT_EQ(open_at, -1);
      EXPECT_EQ(DoorState.BaudRate, 0);
      continue;
    }
    ASSERT_GE(hand_over_at, 0);
    EXPECT_LT(hand_over_at, open_at);
    const InterruptRecord& rec = sim.Interrupts()[static_cast<std::size_t>(hand_over_at)];
    EXPECT_EQ(rec.in.DX, 0) << "COM1";
    EXPECT_EQ(rec.in.BX, 0);
    EXPECT_EQ(rec.in.CX, 5);
    EXPECT_EQ(rec.out.AX, 0x1954);
  }
}

// ---------------------------------------------------------------- files

// Linux BBSes write LF-only drop files; a lone LF ends a line like CR LF.
TEST_F(DropFileTest, LoneLfEndsALineInDropFiles) {
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(Escaped(eol));
    Fresh();
    Scribble();
    WriteFile("DOOR.SYS", DoorSysFile({}, eol));
    ReadDoorSys("");
    EXPECT_EQ(DoorState.ComPort, 1);
    EXPECT_EQ(DoorState.BaudRate, 38400);
    EXPECT_EQ(DoorState.RealName.str(), "JOHN SMITH");
    EXPECT_EQ(DoorState.SecondsLeft, 3600);
    EXPECT_EQ(DoorState.Emulation, 1);

    Scribble();
    WriteFile("DORINFO1.DEF", DorinfoFile({}, eol));
    ReadDorinfo("");
    EXPECT_EQ(DoorState.ComPort, 1);
    EXPECT_EQ(DoorState.BaudRate, 38400);
    EXPECT_EQ(DoorState.RealName.str(), "John Smith");
    EXPECT_EQ(DoorState.Emulation, 1);
    EXPECT_EQ(DoorState.SecondsLeft, 3600);

    Scribble();
    Door32Values v;
    v.emulation = "2";
    v.node = "4";
    WriteFile("DOOR32.SYS", Door32File(v, eol));
    ReadDoor32Sys("");
    EXPECT_EQ(DoorState.ComPort, 1);
    EXPECT_EQ(DoorState.BaudRate, 38400);
    EXPECT_EQ(DoorState.RealName.str(), "Jane Doe");
    EXPECT_EQ(DoorState.Alias.str(), "JD");
    EXPECT_EQ(DoorState.SecondsLeft, 3600);
    EXPECT_EQ(DoorState.Emulation, 2);
    EXPECT_EQ(DoorState.NodeNumber, 4);
  }
}

TEST_F(DropFileTest, MissingOrUnopenableFileSetsLastError9AndChangesNothing) {
  struct Case {
    const char* name;
    bool door_sys;
    std::string directory;
  };
  const Case cases[] = {
      {"no DOOR.SYS", true, ""},
      {"no DORINFO1.DEF", false, ""},
      {"DOOR.SYS in a missing directory", true, "C:\\NOWHERE\\"},
      {"DORINFO1.DEF in a missing directory", false, "C:\\NOWHERE\\"},
      {"a directory named DOOR.SYS", true, "C:\\DIRS\\"},
      {"a directory named DORINFO1.DEF", false, "C:\\DIRS\\"},
      {"an unreadable DOOR.SYS", true, "C:\\LOCKED\\"},
      {"an unreadable DORINFO1.DEF", false, "C:\\LOCKED\\"},
  };
  std::filesystem::create_directories(Path("DIRS/DOOR.SYS"));
  std::filesystem::create_directories(Path("DIRS/DORINFO1.DEF"));
  WriteFile("LOCKED/DOOR.SYS", DoorSysFile());
  WriteFile("LOCKED/DORINFO1.DEF", DorinfoFile());
  sim.files.FailOpen(Path("LOCKED/DOOR.SYS"), EACCES);
  sim.files.FailOpen(Path("LOCKED/DORINFO1.DEF"), EACCES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scribble();
    if (c.door_sys)
      ReadDoorSys(c.directory);
    else
      ReadDorinfo(c.directory);
    EXPECT_EQ(DoorState.LastError, 9);
    ExpectUntouched();
  }
}

// A drop file that opens but cannot be read or closed ends the run with a
// run-time error, the DOS error as its code.
TEST_F(DropFileTest, ReadOrCloseErrorsEndTheRunWithTheirDosError) {
  struct Case {
    const char* name;
    bool door_sys;
    void (*inject)(SimFiles&, const std::string& path);
  };
  const Case cases[] = {
      {"DOOR.SYS read", true, [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO); }},
      {"DOOR.SYS read in line 3", true, [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO, 20); }},
      {"DOOR.SYS close", true, [](SimFiles& f, const std::string& p) { f.FailClose(p, EIO); }},
      {"DORINFO1.DEF read", false, [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO); }},
      {"DORINFO1.DEF close", false, [](SimFiles& f, const std::string& p) { f.FailClose(p, EIO); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    const char* name = c.door_sys ? "DOOR.SYS" : "DORINFO1.DEF";
    WriteFile(name, c.door_sys ? DoorSysFile() : DorinfoFile());
    c.inject(sim.files, Path(name));
    RunResult r = Run([&] { c.door_sys ? ReadDoorSys("") : ReadDorinfo(""); });
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.runtime_error);
    EXPECT_EQ(r.code, 100);
  }
}

TEST_F(DropFileTest, SuccessLeavesLastErrorAsItWas) {
  WriteFile("DOOR.SYS", DoorSysFile());
  WriteFile("DORINFO1.DEF", DorinfoFile());
  DoorState.LastError = 10;
  ReadDoorSys("");
  EXPECT_EQ(DoorState.LastError, 10);
  ReadDorinfo("");
  EXPECT_EQ(DoorState.LastError, 10);
}

TEST_F(DropFileTest, DirectoryIsPutInFrontOfTheName) {
  struct Case {
    const char* name;
    std::string file;       // where the file is, below the machine's root
    std::string directory;  // what the reader is given
  };
  const Case cases[] = {
      {"drive and backslashes", "BBS/NODE2/DOOR.SYS", "C:\\BBS\\NODE2\\"},
      {"forward slashes, other letter case", "sbbs/node2/door.sys", "/SBBS/NODE2/"},
      {"relative", "NODE3/Door.Sys", "NODE3\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    WriteFile(c.file, DoorSysFile());
    ReadDoorSys(c.directory);
    EXPECT_EQ(DoorState.LastError, 0);
    EXPECT_EQ(DoorState.BaudRate, 38400);
  }
}

// There is no sharing mode to ask for on Linux: with SHARE reported the
// file is read all the same.
TEST_F(DropFileTest, ReadWithShareLoaded) {
  DoorState.ShareLoaded = true;
  Scribble();
  WriteFile("DORINFO1.DEF", DorinfoFile());
  ReadDorinfo("");
  EXPECT_EQ(DoorState.LastError, 0);
  EXPECT_EQ(DoorState.RealName.str(), "John Smith");
}

TEST_F(DropFileTest, OddFiles) {
  std::vector<std::string> ctrl_z = DoorSysLines();
  ctrl_z[10] = "\x1A" + ctrl_z[10];  // line 11 starts with Ctrl-Z: the text ends after line 10
  std::vector<std::string> long_line = DoorSysLines();
  long_line[2] = std::string(400, '8');  // line 3: the rest of it must not spill into line 4
  long_line[9] = std::string(400, 'N');  // line 10: the name keeps 35
  struct Case {
    const char* name;
    std::string content;
    std::int32_t port, baud;
    std::uint8_t node;
    std::string real_name;
    std::int32_t seconds;
    std::uint8_t emulation;
  };
  const Case cases[] = {
      {"Ctrl-Z after line 10", JoinLines(ctrl_z), 1, 38400, 1, "JOHN SMITH", 0, 0},
      {"400-character lines", JoinLines(long_line), 1, 38400, 1, std::string(35, 'N'), 3600, 1},
      {"empty file", "", 0, 0, 0, "", 0, 0},
      {"no line end at the end", DoorSysFile().substr(0, DoorSysFile().size() - 2), 1, 38400, 1, "JOHN SMITH",
       3600, 1},
      {"NUL bytes", "COM1:\r\n\0\0\0\r\n"s, 1, 0, 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    WriteFile("DOOR.SYS", c.content);
    RunResult r = Run([] { ReadDoorSys(""); });
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(DoorState.LastError, 0);
    EXPECT_EQ(DoorState.ComPort, c.port);
    EXPECT_EQ(DoorState.BaudRate, c.baud);
    EXPECT_EQ(DoorState.NodeNumber, c.node);
    EXPECT_EQ(DoorState.RealName.str(), c.real_name);
    EXPECT_EQ(DoorState.SecondsLeft, c.seconds);
    EXPECT_EQ(DoorState.Emulation, c.emulation);
  }
}

TEST_F(DropFileTest, DorinfoOddFiles) {
  std::vector<std::string> ctrl_z = DorinfoLines();
  ctrl_z[7] = "\x1A";  // the text ends after line 7
  std::vector<std::string> long_line = DorinfoLines();
  long_line[5] = std::string(400, '0');
  long_line[6] = std::string(400, 'x');
  struct Case {
    const char* name;
    std::string content;
    std::int32_t port, baud;
    std::string real_name;
    std::int32_t seconds;
    std::uint8_t emulation;
  };
  const Case cases[] = {
      {"Ctrl-Z after line 7", JoinLines(ctrl_z), 1, 38400, "John", 0, 0},
      {"400-character lines", JoinLines(long_line), 1, 38400, "X" + std::string(34, 'x'), 3600, 1},
      {"empty file", "", 0, 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Scribble();
    WriteFile("DORINFO1.DEF", c.content);
    RunResult r = Run([] { ReadDorinfo(""); });
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(DoorState.LastError, 0);
    EXPECT_EQ(DoorState.ComPort, c.port);
    EXPECT_EQ(DoorState.BaudRate, c.baud);
    EXPECT_EQ(DoorState.RealName.str(), c.real_name);
    EXPECT_EQ(DoorState.SecondsLeft, c.seconds);
    EXPECT_EQ(DoorState.Emulation, c.emulation);
  }
}

// ---------------------------------------------------------------- as BBSes write them

// Drop files of four Linux BBSes for a telnet caller, read through the
// command line the BBS would use, up to the started door run.
TEST_F(DropFileTest, LinuxBbsDropFiles) {
  DoorSysValues synchronet;  // LF line ends, its own node directory
  synchronet.port = "COM1:";
  synchronet.baud = "38400";
  synchronet.node = "2";
  synchronet.name = "Jane Doe";
  synchronet.seconds = "5400";
  synchronet.minutes = "90";
  synchronet.graphics = "GR";

  DoorSysValues mystic;  // CR LF, port without a colon, lower-case file name
  mystic.port = "COM1";
  mystic.baud = "115200";
  mystic.node = "3";
  mystic.name = "ALICE COOPER";
  mystic.seconds = "2700";
  mystic.minutes = "45";
  mystic.graphics = "NG";

  DorinfoValues wwiv;  // CR LF, a bare baud rate, lower-case file name
  wwiv.port = "COM1";
  wwiv.baud = "57600";
  wwiv.first_name = "BOB";
  wwiv.last_name = "MCKENZIE";
  wwiv.emulation = "1";
  wwiv.minutes = "30";

  DorinfoValues enigma;  // LF line ends, AVATAR
  enigma.port = "COM1";
  enigma.baud = "38400 BAUD,N,8,1";
  enigma.first_name = "nu";
  enigma.last_name = "skool";
  enigma.emulation = "2";
  enigma.minutes = "120";

  Door32Values synchronet32;  // LF line ends, the dup'ed socket, 3.2x's version
  synchronet32.comm_type = "2";
  synchronet32.handle = "5";
  synchronet32.baud = "115200";
  synchronet32.real_name = "Jane Doe";
  synchronet32.alias = "Janie";
  synchronet32.minutes = "90";
  synchronet32.emulation = "1";
  synchronet32.node = "2";

  Door32Values enigma32;  // LF line ends, AVATAR, a handle it does not pass
  enigma32.comm_type = "2";
  enigma32.handle = "0";
  enigma32.baud = "0";
  enigma32.real_name = "nu skool";
  enigma32.alias = "NuSkooler";
  enigma32.minutes = "120";
  enigma32.emulation = "2";
  enigma32.node = "4";

  struct Case {
    const char* name;
    std::string file;  // below the machine's root
    std::string content;
    std::string command_tail;
    std::int32_t port, baud;
    std::string real_name, alias;
    std::int32_t seconds;
    std::uint8_t emulation, node;
  };
  const Case cases[] = {
      {"Synchronet", "sbbs/node2/DOOR.SYS", DoorSysFile(synchronet, "\n"), "/D/sbbs/node2/DOOR.SYS", 1, 38400,
       "Jane Doe", "Jane Doe", 5400, 1, 2},
      {"Mystic", "mystic/temp3/door.sys", DoorSysFile(mystic), "-n3 -d/mystic/temp3/door.sys", 1, 115200,
       "ALICE COOPER", "ALICE COOPER", 2700, 0, 3},
      {"WWIV", "wwiv/e/1/temp/dorinfo1.def", DorinfoFile(wwiv), "/N1 /D/wwiv/e/1/temp/dorinfo1.def", 1, 57600,
       "Bob Mckenzie", "Bob Mckenzie", 1800, 1, 1},
      {"ENiGMA", "enigma/drop/node4/DORINFO1.DEF", DorinfoFile(enigma, "\n"),
       "/N4 /DC:\\enigma\\drop\\node4\\DORINFO1.DEF", 1, 38400, "Nu Skool", "Nu Skool", 7200, 2, 4},
      {"Synchronet DOOR32.SYS", "sbbs/node2/DOOR32.SYS", Door32File(synchronet32, "\n"), "/D/sbbs/node2/DOOR32.SYS",
       1, 115200, "Jane Doe", "Janie", 5400, 1, 2},
      {"ENiGMA DOOR32.SYS", "enigma/drop/node4/door32.sys", Door32File(enigma32, "\n"),
       "-d/enigma/drop/node4/door32.sys", 1, 38400, "nu skool", "NuSkooler", 7200, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMachine();
    WriteFile(c.file, c.content);
    Boot(c.command_tail);
    RunResult r = Run([] { ParseCommandLine("QUIBBET"); });
    EXPECT_FALSE(r.ended) << "code " << r.code;
    EXPECT_TRUE(DoorState.DriverReady);
    EXPECT_EQ(DoorState.LastError, 0);
    EXPECT_EQ(DoorState.ComPort, c.port);
    EXPECT_EQ(DoorState.BaudRate, c.baud);
    EXPECT_EQ(DoorState.RealName.str(), c.real_name);
    EXPECT_EQ(DoorState.Alias.str(), c.alias);
    EXPECT_EQ(DoorState.SecondsLeft, c.seconds);
    EXPECT_EQ(DoorState.Emulation, c.emulation);
    EXPECT_EQ(DoorState.NodeNumber, c.node);
    EXPECT_EQ(Caller().opens, 1);
  }
}

}  // namespace
