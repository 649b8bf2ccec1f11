// The colour-code writers: which codes they take, the bytes the caller gets
// and the cells the local screen shows.
#include "doorlib/colourcode.h"

#include <cstdio>
#include <string>

#include "driver/doorstate.h"
#include "platform/console.h"
#include "testing/fixture.h"

namespace {

class ColourCodeTest : public SimTest {
 protected:
  void SetUp() override { Boot(); }
  void Fresh() {
    ResetMachine();
    Boot();
  }

  // The attributes of the first n cells of row y, as hex pairs.
  std::string Attrs(int y, std::size_t n) const {
    std::string out;
    for (std::size_t x = 1; x <= n; ++x) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x", AttrAt(static_cast<int>(x), y));
      if (!out.empty()) out += ' ';
      out += buf;
    }
    return out;
  }
};

struct CodeCase {
  const char* name;
  const char* text;
  const char* shown;         // row 1 afterwards, both writers
  const char* sent;          // WriteCoded in ANSI from the start values
  const char* coded_attrs;   // the shown cells after WriteCoded
  const char* local_attrs;   // the shown cells after WriteCodedLocal (start colour 07)
};

// Start values: CurFore 0, CurBack 0, no blink, ConsoleAttr 07.
const CodeCase kCodeCases[] = {
    {"empty text: only the newline", "", "", R"(\r\n)", "", ""},
    {"foreground 12", "|12A", "A", R"(ESC[1;31;40mA\r\n)", "0c", "0c"},
    {"foreground 0 equals CurFore: no foreground part", "|00A", "A", R"(ESC[40mA\r\n)", "00", "00"},
    {"foreground 7", "|07A", "A", R"(ESC[0;40mA\r\n)", "07", "07"},
    {"foreground 15", "|15A", "A", R"(ESC[1;37;40mA\r\n)", "0f", "0f"},
    {"background 16-23 keep the foreground", "|12|23A", "A", R"(ESC[1;31;40mESC[47mA\r\n)", "7c", "7c"},
    {"background 17 from the start values", "|17A", "A", R"(ESC[44mA\r\n)", "10", "17"},
    {"background with blink 24-31", "|12|28A", "A", R"(ESC[1;31;40mESC[41mESC[41;5mA\r\n)", "cc", "cc"},
    {"code 31", "|31A", "A", R"(ESC[47mESC[47;5mA\r\n)", "f0", "f7"},
    {"backtick 1F: white on blue", "`1FA", "A", R"(ESC[44mESC[1;37;44mA\r\n)", "1f", "1f"},
    {"backtick 80: black on black, blinking", "`80A", "A", R"(ESC[40mESC[40;5mA\r\n)", "80", "80"},
    {"backtick CE: yellow on red, blinking", "`CEA", "A", R"(ESC[41mESC[1;33;41;5mA\r\n)", "ce", "ce"},
    {"pipe and 32 is no code", "|32A", "|32A", R"(|32A\r\n)", "07 07 07 07", "07 07 07 07"},
    {"pipe and 99 is no code", "|99A", "|99A", R"(|99A\r\n)", "07 07 07 07", "07 07 07 07"},
    {"pipe and two letters is no code", "|ABx", "|ABx", R"(|ABx\r\n)", "07 07 07 07", "07 07 07 07"},
    {"pipe and -1 is no code", "|-1A", "|-1A", R"(|-1A\r\n)", "07 07 07 07", "07 07 07 07"},
    {"pipe and one character at the end", "A|1", "A|1", R"(A|1\r\n)", "07 07 07", "07 07 07"},
    {"pipe as the last character", "A|", "A|", R"(A|\r\n)", "07 07", "07 07"},
    {"backtick and one character at the end", "A`1", "A`1", R"(A`1\r\n)", "07 07 07", "07 07 07"},
    {"two pipes and 12: the second pipe starts the code", "||12A", "|A", R"(|ESC[1;31;40mA\r\n)", "07 0c",
     "07 0c"},
    {"backtick with lower-case hex is no code", "`1fA", "`1fA", R"(`1fA\r\n)", "07 07 07 07", "07 07 07 07"},
    {"backtick with G is no code", "`G0A", "`G0A", R"(`G0A\r\n)", "07 07 07 07", "07 07 07 07"},
    {"blank and 5 is code 5", "| 5A", "A", R"(ESC[0;35;40mA\r\n)", "05", "05"},
    {"plus and 5 is code 5", "|+5A", "A", R"(ESC[0;35;40mA\r\n)", "05", "05"},
    {"dollar and A is code 10", "|$AB", "B", R"(ESC[1;32;40mB\r\n)", "0a", "0a"},
    {"code 5 while blinking keeps the blink", "`8E|05A", "A", R"(ESC[40mESC[1;33;40;5mESC[0;0;35;40;5mA\r\n)",
     "85", "85"},
    {"code 17 after a blinking colour ends the blink", "`8E|17A", "A",
     R"(ESC[40mESC[1;33;40;5mESC[0;1;33;44mA\r\n)", "1e", "1e"},
    {"code 25 after a blinking colour keeps the blink", "`8E|25A", "A",
     R"(ESC[40mESC[1;33;40;5mESC[0;1;33;44;5mESC[0;1;33;44;5mA\r\n)", "9e", "9e"},
    {"text between codes", "|14Hi|11!", "Hi!", R"(ESC[1;33;40mHiESC[1;36;40m!\r\n)", "0e 0e 0b", "0e 0e 0b"},
};

TEST_F(ColourCodeTest, WriteCodedSendsAndShows) {
  for (const CodeCase& c : kCodeCases) {
    SCOPED_TRACE(c.name);
    Fresh();
    StartRemote(1);
    WriteCoded(c.text);
    EXPECT_EQ(Escaped(TakeSent()), c.sent);
    EXPECT_EQ(RowText(1), c.shown);
    EXPECT_EQ(Attrs(1, std::string(c.shown).size()), c.coded_attrs);
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 2);
  }
}

TEST_F(ColourCodeTest, WriteCodedLocalShowsOnlyAndNeedsNoDriver) {
  for (const CodeCase& c : kCodeCases) {
    SCOPED_TRACE(c.name);
    Fresh();
    DoorState.ComPort = 1;  // as a drop file read before the start leaves them
    DoorState.BaudRate = 38400;
    WriteCodedLocal(c.text);
    EXPECT_EQ(Escaped(TakeSent()), "");
    EXPECT_EQ(RowText(1), c.shown);
    EXPECT_EQ(Attrs(1, std::string(c.shown).size()), c.local_attrs);
    EXPECT_EQ(ConsoleWhereY(), 2);
  }
}

TEST_F(ColourCodeTest, AvatarBytes) {
  struct Case {
    const char* name;
    const char* text;
    const char* sent;
  };
  const Case cases[] = {
      {"foreground", "|12A", R"(^V^A\x0cA\r\n)"},
      {"background", "|17A", R"(^V^A\x10A\r\n)"},
      {"blinking backtick code", "`CEA", R"(^V^A@^V^AN^V^BA\r\n)"},
      {"no code", "|99", R"(|99\r\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    StartRemote(2);
    WriteCoded(c.text);
    EXPECT_EQ(Escaped(TakeSent()), c.sent);
  }
}

TEST_F(ColourCodeTest, AsciiSendsNoColourAndKeepsTheLocalOne) {
  StartRemote(0);
  ConsoleAttr = 0x87;
  WriteCoded("|05A|17B`1FC|28D");
  EXPECT_EQ(Escaped(TakeSent()), R"(ABCD\r\n)");
  EXPECT_EQ(RowText(1), "ABCD");
  // Only codes 16-23 touch the local colour: they still clear the blink.
  EXPECT_EQ(Attrs(1, 4), "87 07 07 07");
  // Each colour change failed with 10; the closing newline's write cleared it.
  EXPECT_EQ(DoorState.LastError, kErrNone);
}

TEST_F(ColourCodeTest, BeforeDoorStartOnlyTheNewlineArrives) {
  struct Case {
    const char* name;
    std::int32_t baud;
    const char* sent;
  };
  const Case cases[] = {{"local", 0, ""}, {"baud rate from a drop file", 38400, R"(\r\n)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    DoorState.ComPort = 1;  // both as a drop file leaves them
    DoorState.BaudRate = c.baud;
    WriteCoded("|12Hello `1Fthere");
    EXPECT_EQ(Escaped(TakeSent()), c.sent);
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(ConsoleWhereY(), 2);
    EXPECT_EQ(ConsoleAttr, 0x07);
    EXPECT_EQ(DoorState.LastError, kErrNotStarted);
  }
}

TEST_F(ColourCodeTest, TextsOfCodesUpTo255Characters) {
  std::string codes;
  for (int i = 0; i < 85; ++i) codes += "|12";  // 255 characters
  StartRemote(1);
  WriteCoded(codes);
  std::string expected = "ESC[1;31;40m";
  for (int i = 1; i < 85; ++i) expected += "ESC[40m";  // the foreground is unchanged
  EXPECT_EQ(Escaped(TakeSent()), expected + R"(\r\n)");
  EXPECT_EQ(RowText(1), "");

  // A text is at most 255 characters: what lies beyond is not written.
  WriteCoded(codes + "X");
  WriteCodedLocal(codes + "X");
  EXPECT_EQ(RowText(2), "");
  EXPECT_EQ(RowText(3), "");
}

}  // namespace
