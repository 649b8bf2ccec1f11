// Centring, measuring, tinted lines, single-key prompts, the file test and
// the newline.
#include "doorlib/text.h"

#include <cstdio>
#include <string>

#include "driver/call.h"
#include "driver/doorstate.h"
#include "driver/output.h"
#include "platform/console.h"
#include "testing/fixture.h"

namespace {

using namespace std::string_literals;

class TextTest : public SimTest {
 protected:
  void SetUp() override { Boot(); }
  void Fresh() {
    ResetMachine();
    Boot();
  }

  // The attributes of cells x1..x2 of row y, as hex pairs.
  std::string Attrs(int x1, int x2, int y) const {
    std::string out;
    for (int x = x1; x <= x2; ++x) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x", AttrAt(x, y));
      if (!out.empty()) out += ' ';
      out += buf;
    }
    return out;
  }
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CentreTextTest, PadsToTheMiddleOfSeventyNineColumns) {
  const std::string bar = "|01\xB0\xB1\xB2|17|15 Press any key to continue |16|01\xB2\xB1\xB0";
  const std::string long_coded = Repeat("|12", 80) + "0123456789";  // 250 characters, 10 visible
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "", std::string(39, ' ')},
      {"odd width", "abc", std::string(38, ' ') + "abc"},
      {"visible 77", std::string(77, 'x'), " " + std::string(77, 'x')},
      {"visible 78", std::string(78, 'x'), std::string(78, 'x')},
      {"visible 79", std::string(79, 'x'), std::string(79, 'x')},
      {"visible 100", std::string(100, 'x'), std::string(100, 'x')},
      {"codes do not count", "|12Hi|17", std::string(38, ' ') + "|12Hi|17"},
      {"the any-key bar: 33 visible", bar, std::string(23, ' ') + bar},
      {"growth past 255 loses the end", long_coded, std::string(34, ' ') + long_coded.substr(0, 221)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CentreText(c.text).str(), c.expected);
  }
}

TEST(VisibleLengthTest, CountsAllButCodesZeroToTwentyThree) {
  struct Case {
    const char* name;
    std::string text;
    int expected;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"plain", "Hello", 5},
      {"pipe 00", "|00", 0},
      {"pipe 09", "|09", 0},
      {"pipe 15", "|15A", 1},
      {"pipe 19", "|19", 0},
      {"pipe 23", "|23", 0},
      {"pipe 24 counts", "|24", 3},
      {"pipe 31 counts", "|31", 3},
      {"pipe 30 counts", "|30", 3},
      {"pipe and blank 5 counts", "| 5", 3},
      {"pipe and +5 counts", "|+5", 3},
      {"pipe and $A counts", "|$A", 3},
      {"backtick 12", "`12", 0},
      {"backtick 23", "`23", 0},
      {"backtick 24 counts", "`24", 3},
      {"backtick 1F counts", "`1F", 3},
      {"ends in a pipe", "ab|", 3},
      {"ends in a pipe and a digit", "ab|1", 4},
      {"two pipes and 12", "||12", 1},
      {"255 characters of codes", Repeat("|12", 85), 0},
      {"255 plain characters", std::string(255, 'x'), 255},
      {"a text holds 255 characters", std::string(300, 'x'), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VisibleLength(c.text), c.expected);
  }
}

TEST(TintColourTest, ColourByCharacterClass) {
  struct Case {
    char c;
    int colour;
  };
  const Case cases[] = {
      {'A', 15}, {'Z', 15}, {'a', 11}, {'z', 11}, {'@', 9},    {'[', 9},    {'`', 9},    {'{', 9},
      {' ', 9},  {'0', 9},  {'~', 9},  {127, 9},  {'\x1F', 1}, {'\0', 1},   {'\x80', 1}, {'\xC4', 1},
      {'\xFF', 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(TintColour(c.c), c.colour);
  }
}

TEST_F(TextTest, WriteCentredTintedColumns) {
  struct Case {
    const char* name;
    std::size_t length;
    int column;
  };
  const Case cases[] = {
      {"79 characters start at column 1", 79, 1},
      {"78 characters", 78, 1},
      {"20 characters start at column 30", 20, 30},
      {"one character", 1, 40},
      {"a text holds 79 characters: 90 are cut", 90, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    StartRemote(1);
    ConsoleGotoXY(5, 4);
    WriteCentredTinted(std::string(c.length, 'x'), false);
    const std::size_t shown = c.length > 79 ? 79 : c.length;
    EXPECT_EQ(RowText(4), std::string(static_cast<std::size_t>(c.column - 1), ' ') + std::string(shown, 'x'));
    const std::string sent = TakeSent();
    EXPECT_EQ(Escaped(sent.substr(0, sent.find('m') + 1)), "ESC[4;" + std::to_string(c.column) + "HESC[1;36;40m");
  }
}

TEST_F(TextTest, WriteCentredTintedColoursEveryCharacter) {
  StartRemote(1);
  DoorSetAttr(0x9E);  // blinking yellow on blue
  ConsoleGotoXY(1, 3);
  TakeSent();
  WriteCentredTinted("AAb1\xC4", true);
  // Column 40 - 5 div 2; a colour before every character, also an unchanged
  // one; the background stays, the blink goes.
  EXPECT_EQ(Escaped(TakeSent()),
            R"(ESC[3;38HESC[0;1;37;44mAESC[44mAESC[1;36;44mbESC[1;34;44m1ESC[0;34;44m\xc4\r\n)");
  EXPECT_EQ(Row(3).substr(37, 5), "AAb1\xC4");
  EXPECT_EQ(Attrs(38, 42, 3), "1f 1f 1b 19 11");
  EXPECT_EQ(ConsoleWhereY(), 4);
  EXPECT_EQ(ConsoleWhereX(), 1);
}

TEST_F(TextTest, WriteCentredTintedInAsciiIsPlainTextWhereTheCursorIs) {
  StartRemote(0);
  DoorWrite("xx");
  WriteCentredTinted("Hello", true);
  EXPECT_EQ(Escaped(TakeSent()), R"(xxHello\r\n)");
  EXPECT_EQ(RowText(1), "xxHello");
  EXPECT_EQ(Attrs(1, 7, 1), "07 07 07 07 07 07 07");
  EXPECT_EQ(DoorState.LastError, kErrNone);
}

TEST_F(TextTest, WriteTintedLocalColoursAtTheCursorAndSendsNothing) {
  struct Case {
    const char* name;
    bool started;
  };
  const Case cases[] = {{"before the driver is started", false}, {"on a remote call", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.started) StartRemote(1);
    ConsoleGotoXY(3, 2);
    ConsoleAttr = 0x9E;
    WriteTintedLocal("Ab-\x01", false);
    EXPECT_EQ(Row(2).substr(0, 6), "  Ab-\x01");
    EXPECT_EQ(Attrs(3, 6, 2), "1f 1b 19 11");
    EXPECT_EQ(ConsoleWhereY(), 2);
    WriteTintedLocal("", true);
    EXPECT_EQ(ConsoleWhereY(), 3);
    EXPECT_EQ(Escaped(TakeSent()), "");
  }
}

TEST_F(TextTest, PromptKeyWaitsForAnAllowedKey) {
  struct Case {
    const char* name;
    std::string keys;
    const char* allowed;
    char expected;
  };
  const Case cases[] = {
      {"lower case is upper-cased", "y", "YNQ", 'Y'},
      {"other keys and Enter are dropped", "x\rn", "YNQ", 'N'},
      {"an extended key's scan code is tested: PgDn is 81, Q", "\0Q"s, "YNQ", 'Q'},
      {"F1's scan code 59 is not allowed", "\0;y"s, "YNQ", 'Y'},
      {"digits", "a5", "12345", '5'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    StartRemote(1);
    sim.LocalKeys(c.keys, 1000);
    EXPECT_EQ(PromptKey(c.allowed), c.expected);
    EXPECT_FALSE(ConsoleKeyPressed());  // every key up to the answer taken
    EXPECT_EQ(Escaped(TakeSent()), "");  // nothing echoed
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(sim.Beeps(), 0);
  }
}

TEST_F(TextTest, PromptKeyBeforeTheDriverStartsDoesNotHang) {
  // No key can come before DoorStart; the prompt gives up with NUL instead
  // of looping for ever.
  sim.LocalKeys("y");
  EXPECT_EQ(PromptKey("YNQ"), '\0');
  EXPECT_EQ(sim.ElapsedMs(), 0);
}

TEST_F(TextTest, ReadUpperKey) {
  struct Case {
    char key;
    char expected;
  };
  const Case cases[] = {{'a', 'A'}, {'z', 'Z'}, {'Q', 'Q'}, {'1', '1'}, {'{', '{'}, {'`', '`'}, {'\x84', '\x84'}, {'\r', '\r'}};
  StartLocal();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.key)));
    sim.LocalKeys(std::string(1, c.key));
    EXPECT_EQ(ReadUpperKey(), c.expected);
  }
  EXPECT_EQ(RowText(1), "");
}

TEST_F(TextTest, FileExists) {
  const std::string name79 = std::string(75, 'A') + ".DAT";
  const std::string name80 = std::string(76, 'B') + ".DAT";
  WriteFile("QUESTION.DAT", "q\r\n");
  WriteFile("DATA/INNER.TXT", "x");
  WriteFile(name79, "x");
  WriteFile(name80, "x");
  struct Case {
    const char* name;
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {"a file", "QUESTION.DAT", true},
      {"letter case does not matter", "question.dat", true},
      {"on drive C", "C:\\QUESTION.DAT", true},
      {"missing", "ANSWERS.DAT", false},
      {"empty path", "", false},
      {"star", "*.DAT", true},
      {"star with a prefix", "Q*.DAT", true},
      {"star matching nothing", "X*.DAT", false},
      {"question marks", "QUEST?ON.???", true},
      {"a directory is not found", "DATA", false},
      {"a file in a directory", "DATA\\INNER.TXT", true},
      {"wildcard in a directory", "DATA\\*.*", true},
      {"only the first 79 characters count", name79 + "XYZ", true},
      {"an 80-character name is cut to 79", name80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(c.path), c.expected);
  }
}

TEST_F(TextTest, NewLine) {
  struct Case {
    const char* name;
    bool started;
    std::int32_t baud;
    const char* sent;
  };
  const Case cases[] = {
      {"remote call", true, 38400, R"(\r\n)"},
      {"local call", true, 0, ""},
      {"before the start, local", false, 0, ""},
      {"before the start, baud rate from a drop file", false, 38400, R"(\r\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.started) {
      DoorStart(1, c.baud, "Test Caller", "Test Caller", 3600, 1, 25);
      TakeSent();
    } else {
      DoorState.ComPort = 1;
      DoorState.BaudRate = c.baud;
    }
    ConsoleGotoXY(7, 2);
    NewLine();
    EXPECT_EQ(Escaped(TakeSent()), c.sent);
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 3);
  }
}

}  // namespace
