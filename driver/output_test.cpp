// Door output: the bytes a caller receives in each emulation, and what the
// same operations do to the local screen.
#include "driver/output.h"

#include <functional>
#include <string>

#include "driver/call.h"
#include "driver/doorstate.h"
#include "driver/statusbar.h"
#include "platform/console.h"
#include "testing/fixture.h"

namespace {

constexpr std::uint8_t kAscii = 0, kAnsi = 1, kAvatar = 2, kUnknown = 3;

class OutputTest : public SimTest {
 protected:
  void SetUp() override { Boot(); }

  int FossilCalls() const {
    int n = 0;
    for (const InterruptRecord& r : sim.Interrupts())
      if (r.n == 0x14) ++n;
    return n;
  }
};

TEST_F(OutputTest, BytesToTheCaller) {
  struct Case {
    const char* name;
    std::uint8_t emulation;
    std::function<void()> op;
    const char* sent;
    std::uint8_t last_error;
  };
  const Case cases[] = {
      {"ascii clear screen", kAscii, [] { DoorClearScreen(); }, "\\x0c", 0},
      {"ansi clear screen", kAnsi, [] { DoorClearScreen(); }, "ESC[2JESC[H", 0},
      {"avatar clear screen", kAvatar, [] { DoorClearScreen(); }, "\\x0c", 0},
      {"ascii clear eol", kAscii, [] { DoorClearEol(); }, "", 10},
      {"ansi clear eol", kAnsi, [] { DoorClearEol(); }, "ESC[K", 0},
      {"avatar clear eol", kAvatar, [] { DoorClearEol(); }, "^V^G", 0},
      {"ascii goto", kAscii, [] { DoorGotoXY(65, 20); }, "", 10},
      {"ansi goto", kAnsi, [] { DoorGotoXY(65, 20); }, "ESC[20;65H", 0},
      {"avatar goto", kAvatar, [] { DoorGotoXY(65, 20); }, "^V^H\\x14A", 0},
      {"ansi goto outside the window", kAnsi, [] { DoorGotoXY(1, 25); }, "ESC[25;1H", 0},
      {"ascii attr", kAscii, [] { DoorSetAttr(31); }, "", 10},
      {"ansi attr 128", kAnsi, [] { DoorSetAttr(128); }, "ESC[40;5m", 0},
      {"avatar attr 128", kAvatar, [] { DoorSetAttr(128); }, "^V^A\\x00^V^B", 0},
      {"ansi set back keeps blink",
       kAnsi,
       [] {
         DoorSetAttr(148);
         DoorSetBack(2);
       },
       "ESC[0;31;44;5mESC[0;0;31;42;5m", 0},
      {"ansi set fore ends blink",
       kAnsi,
       [] {
         DoorSetAttr(148);
         DoorSetFore(14);
       },
       "ESC[0;31;44;5mESC[0;1;33;44m", 0},
      {"ansi set fore 128 or more blinks", kAnsi, [] { DoorSetFore(0x8E); }, "ESC[1;33;40;5m", 0},
      {"avatar set back keeps blink",
       kAvatar,
       [] {
         DoorSetAttr(148);
         DoorSetBack(2);
       },
       "^V^A\\x14^V^B^V^A$^V^B", 0},
      {"ascii set fore", kAscii, [] { DoorSetFore(14); }, "", 10},
      {"text", kAscii, [] { DoorWrite("Hi there"); }, "Hi there", 0},
      {"BEL reaches the caller", kAnsi, [] { DoorWrite("a\ab"); }, "a\\x07b", 0},
      {"CP437 and control bytes pass unchanged", kAvatar, [] { DoorWrite("\xC4\x1B[x"); }, "\\xc4ESC[x", 0},
      {"writeln count 0", kAnsi, [] { DoorWriteLn("ab", 0); }, "ab", 0},
      {"writeln count 1", kAnsi, [] { DoorWriteLn("ab", 1); }, "ab\\r\\n", 0},
      {"writeln count 3", kAscii, [] { DoorWriteLn("ab", 3); }, "ab\\r\\n\\r\\n\\r\\n", 0},
      {"writeln count -1", kAvatar, [] { DoorWriteLn("ab", -1); }, "ab", 0},
      {"empty writeln", kAnsi, [] { DoorWriteLn("", 1); }, "\\r\\n", 0},
      {"empty write", kAnsi, [] { DoorWrite(""); }, "", 0},
      {"write remote", kAnsi, [] { DoorWriteRemote("xy", 1); }, "xy\\r\\n", 0},
      {"emulation 3 clear screen", kUnknown, [] { DoorClearScreen(); }, "", 0},
      {"emulation 3 clear eol", kUnknown, [] { DoorClearEol(); }, "", 0},
      {"emulation 3 goto", kUnknown, [] { DoorGotoXY(5, 5); }, "", 0},
      {"emulation 3 attr", kUnknown, [] { DoorSetAttr(31); }, "", 0},
      {"emulation 3 text", kUnknown, [] { DoorWriteLn("ab", 1); }, "ab\\r\\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    StartRemote(c.emulation);
    c.op();
    EXPECT_EQ(Escaped(TakeSent()), c.sent);
    EXPECT_EQ(DoorState.LastError, c.last_error);
  }
}

TEST_F(OutputTest, SetAttrRunFromStartValues) {
  struct Step {
    std::uint8_t attr;
    const char* ansi;
    const char* avatar;
    std::uint8_t cur_fore;
  };
  const Step steps[] = {
      {7, "ESC[0;40m", "^V^A\\x07", 7},          {31, "ESC[1;37;44m", "^V^A\\x1f", 15},
      {23, "ESC[0;44m", "^V^A\\x17", 7},         {20, "ESC[0;31;44m", "^V^A\\x14", 4},
      {148, "ESC[44;5m", "^V^A\\x14^V^B", 132}, {20, "ESC[0;0;31;44m", "^V^A\\x14", 4},
  };
  for (std::uint8_t emulation : {kAnsi, kAvatar}) {
    SCOPED_TRACE(emulation == kAnsi ? "ansi" : "avatar");
    Boot();
    StartRemote(emulation);
    for (const Step& s : steps) {
      SCOPED_TRACE(static_cast<int>(s.attr));
      DoorSetAttr(s.attr);
      EXPECT_EQ(Escaped(TakeSent()), emulation == kAnsi ? s.ansi : s.avatar);
      EXPECT_EQ(DoorState.CurFore, s.cur_fore);
      EXPECT_EQ(DoorState.CurBack, (s.attr & 0x70) >> 4);
      EXPECT_EQ(DoorState.CurBlink, s.attr == 148);
      // The local colour follows, blink bit included.
      EXPECT_EQ(ConsoleAttr, s.attr);
    }
  }
}

TEST_F(OutputTest, SetAttrInAsciiChangesNothing) {
  StartRemote(kAnsi);
  DoorSetAttr(0x9E);
  DoorState.Emulation = kAscii;
  TakeSent();
  DoorSetAttr(0x07);
  DoorSetFore(2);
  DoorSetBack(3);
  EXPECT_EQ(DoorState.LastError, 10);
  EXPECT_EQ(ConsoleAttr, 0x9E);
  EXPECT_EQ(DoorState.CurFore, 142);
  EXPECT_EQ(DoorState.CurBack, 1);
  EXPECT_TRUE(DoorState.CurBlink);
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(OutputTest, BelWithLocalBellOffGoesOnlyToTheCaller) {
  StartRemote(kAnsi);
  ASSERT_FALSE(DoorState.LocalBell);
  ConsoleGotoXY(1, 1);
  DoorWrite("a\ab");
  EXPECT_EQ(Escaped(TakeSent()), "a\\x07b");
  EXPECT_EQ(sim.Beeps(), 0);
  EXPECT_EQ(RowText(1), "ab");
}

TEST_F(OutputTest, BelOnALocalCallBeeps) {
  StartLocal(kAnsi);
  ConsoleGotoXY(1, 1);
  DoorWrite("a\ab");
  EXPECT_EQ(sim.Beeps(), 1);
  EXPECT_EQ(RowText(1), "ab");
}

TEST_F(OutputTest, EachCharacterIsOneTransmitOnTheDoorsPort) {
  DoorStart(3, 9600, "A", "A", 60, kAnsi, 25);
  sim.ClearInterrupts();
  DoorWriteLn("ok", 1);
  std::string sent;
  for (const InterruptRecord& r : sim.Interrupts()) {
    ASSERT_EQ(r.n, 0x14);
    EXPECT_EQ(r.in.AH(), 0x01);
    EXPECT_EQ(r.in.DX, 2);
    sent += static_cast<char>(r.in.AL());
  }
  EXPECT_EQ(Escaped(sent), "ok\\r\\n");
  EXPECT_EQ(Escaped(sim.Port(2).sent), "ok\\r\\n");
}

TEST_F(OutputTest, WritesShowLocallyAtTheCursor) {
  StartRemote(kAnsi);
  ConsoleGotoXY(1, 1);
  ConsoleAttr = 0x1E;
  DoorWriteLn("one", 2);
  DoorWrite("two");
  EXPECT_EQ(RowText(1), "one");
  EXPECT_EQ(RowText(3), "two");
  EXPECT_EQ(AttrAt(1, 3), 0x1E);
  EXPECT_EQ(ConsoleWhereX(), 4);
}

TEST_F(OutputTest, WriteRemoteShowsNothingLocallyAndRestoresEcho) {
  for (bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "echo on" : "echo off");
    Boot();
    StartRemote(kAnsi);
    ConsoleGotoXY(1, 1);
    DoorState.LocalEcho = echo;
    DoorWriteRemote("abc", 2);
    EXPECT_EQ(Escaped(TakeSent()), "abc\\r\\n\\r\\n");
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(ConsoleWhereY(), 1);
    EXPECT_EQ(DoorState.LocalEcho, echo);
  }
}

TEST_F(OutputTest, EmptyWriteStillChecksTheDriver) {
  StartRemote(kAnsi);
  DoorState.LastError = kErrDropFile;
  DoorState.StatusRow = 3;
  DoorWrite("");
  EXPECT_EQ(DoorState.LastError, 0);
  EXPECT_EQ(DoorState.StatusRowDrawn, 3);
  EXPECT_EQ(RowText(3).substr(0, 12), " Test Caller");
  EXPECT_EQ(RowText(25), "");
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(OutputTest, LocalEffects) {
  struct Case {
    const char* name;
    std::uint8_t emulation;
    std::function<void()> op;
    const char* row5;  // row 5 afterwards; it held "line five" with the cursor at column 6
    int cursor_x, cursor_y;
    std::uint8_t console_attr;
  };
  const Case cases[] = {
      {"ansi clear screen", kAnsi, [] { DoorClearScreen(); }, "", 1, 1, 7},
      {"ascii clear screen", kAscii, [] { DoorClearScreen(); }, "", 1, 1, 7},
      {"emulation 3 clear screen: local only", kUnknown, [] { DoorClearScreen(); }, "", 1, 1, 7},
      {"ansi clear eol", kAnsi, [] { DoorClearEol(); }, "line", 6, 5, 7},
      {"avatar clear eol", kAvatar, [] { DoorClearEol(); }, "line", 6, 5, 7},
      {"ascii clear eol: line kept", kAscii, [] { DoorClearEol(); }, "line five", 6, 5, 7},
      {"emulation 3 clear eol: line kept", kUnknown, [] { DoorClearEol(); }, "line five", 6, 5, 7},
      {"ansi goto", kAnsi, [] { DoorGotoXY(10, 2); }, "line five", 10, 2, 7},
      {"avatar goto", kAvatar, [] { DoorGotoXY(10, 2); }, "line five", 10, 2, 7},
      {"ascii goto: cursor kept", kAscii, [] { DoorGotoXY(10, 2); }, "line five", 6, 5, 7},
      {"emulation 3 goto: cursor kept", kUnknown, [] { DoorGotoXY(10, 2); }, "line five", 6, 5, 7},
      {"goto outside the window: cursor kept", kAnsi, [] { DoorGotoXY(1, 25); }, "line five", 6, 5, 7},
      {"ansi attr", kAnsi, [] { DoorSetAttr(0x9E); }, "line five", 6, 5, 0x9E},
      {"avatar attr", kAvatar, [] { DoorSetAttr(0x9E); }, "line five", 6, 5, 0x9E},
      {"ascii attr: colour kept", kAscii, [] { DoorSetAttr(0x9E); }, "line five", 6, 5, 7},
      {"emulation 3 attr: colour kept", kUnknown, [] { DoorSetAttr(0x9E); }, "line five", 6, 5, 7},
  };
  for (std::int32_t baud : {38400, 0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (baud == 0 ? ", local call" : ", remote call"));
      Boot();
      if (baud == 0) {
        StartLocal(c.emulation);
      } else {
        StartRemote(c.emulation, baud);
      }
      sim.ClearInterrupts();
      ConsoleGotoXY(1, 5);
      ConsoleWrite("line five");
      ConsoleGotoXY(6, 5);
      c.op();
      EXPECT_EQ(RowText(5), c.row5);
      EXPECT_EQ(ConsoleWhereX(), c.cursor_x);
      EXPECT_EQ(ConsoleWhereY(), c.cursor_y);
      EXPECT_EQ(ConsoleAttr, c.console_attr);
      if (baud == 0) {
        EXPECT_EQ(FossilCalls(), 0);
      }
    }
  }
}

// Before DoorStart every operation stops at the guard, except that the
// newlines of DoorWriteLn still run. Kept on purpose: when a drop file has
// already given a rate they also go to the port, so a usage screen after a
// drop file sends its line ends (the host's link drops them while closed).
TEST_F(OutputTest, NothingBeforeDoorStartButTheNewlines) {
  struct Case {
    const char* name;
    std::function<void()> op;
    int cursor_y;
    const char* sent_with_rate;
  };
  const Case cases[] = {
      {"write", [] { DoorWrite("text"); }, 1, ""},
      {"writeln: only the newlines", [] { DoorWriteLn("text", 2); }, 3, "\\r\\n\\r\\n"},
      {"write remote: the newlines only to the port", [] { DoorWriteRemote("text", 2); }, 1, "\\r\\n\\r\\n"},
      {"clear screen", [] { DoorClearScreen(); }, 1, ""},
      {"clear eol", [] { DoorClearEol(); }, 1, ""},
      {"goto", [] { DoorGotoXY(5, 5); }, 1, ""},
      {"attr", [] { DoorSetAttr(0x1E); }, 1, ""},
      {"fore", [] { DoorSetFore(14); }, 1, ""},
      {"back", [] { DoorSetBack(1); }, 1, ""},
  };
  for (std::int32_t baud : {0, 38400}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (baud == 0 ? ", no rate" : ", rate from a drop file"));
      Boot();
      DoorState.ComPort = 1;
      DoorState.BaudRate = baud;
      DoorState.Emulation = kAnsi;
      PutScreenText(1, 1, "kept", 7);
      sim.ClearInterrupts();
      TakeSent();
      c.op();
      EXPECT_EQ(DoorState.LastError, kErrNotStarted);
      EXPECT_EQ(Escaped(TakeSent()), baud == 0 ? "" : c.sent_with_rate);
      EXPECT_EQ(RowText(1), "kept");
      for (int y = 2; y <= 25; ++y) EXPECT_EQ(RowText(y), "") << "row " << y;
      EXPECT_EQ(ConsoleWhereX(), 1);
      EXPECT_EQ(ConsoleWhereY(), c.cursor_y);
      EXPECT_EQ(ConsoleAttr, 7);
      EXPECT_EQ(DoorState.CurFore, 0);
      EXPECT_EQ(DoorState.StatusRowDrawn, 0);
    }
  }
}

}  // namespace
