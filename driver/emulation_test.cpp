// What each emulation sends for a colour, a cursor move and a clear, as pure
// functions of the colour the caller has now.
#include "driver/emulation.h"

#include <string>

#include "testing/fixture.h"

namespace {

std::string ColourText(const RemoteColour& c) {
  return "fore " + std::to_string(c.CurFore) + " back " + std::to_string(c.CurBack) +
         (c.CurBlink ? " blink" : "");
}

struct SetAttrCase {
  const char* name;
  RemoteColour before;
  std::uint8_t attr;
  const char* sent;
  RemoteColour after;
};

TEST(EmulationTest, AnsiSetAttr) {
  const SetAttrCase cases[] = {
      {"black foreground first: no foreground part", {0, 0, false}, 0x10, "ESC[44m", {0, 1, false}},
      {"unchanged foreground left out", {7, 0, false}, 0x17, "ESC[44m", {7, 1, false}},
      {"grey is a reset", {15, 1, false}, 0x07, "ESC[0;40m", {7, 0, false}},
      {"bright colour", {7, 0, false}, 0x4E, "ESC[1;33;41m", {14, 4, false}},
      {"dark grey", {7, 0, false}, 0x08, "ESC[1;30;40m", {8, 0, false}},
      {"black on black blinking from the start", {0, 0, false}, 0x80, "ESC[40;5m", {128, 0, true}},
      {"blink with unchanged foreground", {4, 1, false}, 0x94, "ESC[44;5m", {132, 1, true}},
      {"after a blink: reset, then the foreground again", {132, 1, true}, 0x14, "ESC[0;0;31;44m", {4, 1, false}},
      {"blink after blink: the foreground is sent again", {132, 1, true}, 0x94, "ESC[0;0;31;44;5m",
       {132, 1, true}},
      {"longest sequence: 14 characters", {143, 7, true}, 0xFF, "ESC[0;1;37;47;5m", {143, 7, true}},
  };
  for (const SetAttrCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteColour colour = c.before;
    const std::string sent = AnsiSetAttr(colour, c.attr);
    EXPECT_EQ(Escaped(sent), c.sent);
    EXPECT_LE(sent.size(), 14u);
    EXPECT_EQ(ColourText(colour), ColourText(c.after));
  }
}

TEST(EmulationTest, AvatarSetAttr) {
  const SetAttrCase cases[] = {
      {"plain colour", {0, 0, false}, 0x1E, "^V^A\\x1e", {14, 1, false}},
      {"same colour is sent again", {14, 1, false}, 0x1E, "^V^A\\x1e", {14, 1, false}},
      {"blink: colour without bit 7, then ^V^B", {0, 0, false}, 0x9E, "^V^A\\x1e^V^B", {142, 1, true}},
      {"black on black blinking", {0, 0, false}, 0x80, "^V^A\\x00^V^B", {128, 0, true}},
      {"blink ends with a plain colour", {142, 1, true}, 0x1E, "^V^A\\x1e", {14, 1, false}},
      {"grey background blinking", {7, 0, false}, 0xF0, "^V^Ap^V^B", {128, 7, true}},
  };
  for (const SetAttrCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteColour colour = c.before;
    EXPECT_EQ(Escaped(AvatarSetAttr(colour, c.attr)), c.sent);
    EXPECT_EQ(ColourText(colour), ColourText(c.after));
  }
}

// The run from the start values, each step from the colour the last one left.
TEST(EmulationTest, AnsiRunFromStartValues) {
  struct Step {
    std::uint8_t attr;
    const char* sent;
    std::uint8_t cur_fore;
  };
  const Step steps[] = {
      {7, "ESC[0;40m", 7},     {31, "ESC[1;37;44m", 15}, {23, "ESC[0;44m", 7},
      {20, "ESC[0;31;44m", 4}, {148, "ESC[44;5m", 132},  {20, "ESC[0;0;31;44m", 4},
  };
  RemoteColour colour;
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.attr));
    EXPECT_EQ(Escaped(AnsiSetAttr(colour, s.attr)), s.sent);
    EXPECT_EQ(colour.CurFore, s.cur_fore);
  }
}

TEST(EmulationTest, ScreenCodes) {
  struct Case {
    const char* name;
    std::string code;
    const char* expected;
  };
  const Case cases[] = {
      {"clear screen ascii", ClearScreenCode(0), "\\x0c"},
      {"clear screen ansi: clears and homes", ClearScreenCode(1), "ESC[2JESC[H"},
      {"clear screen avatar", ClearScreenCode(2), "\\x0c"},
      {"clear screen unknown", ClearScreenCode(3), ""},
      {"clear eol ascii", ClearEolCode(0), ""},
      {"clear eol ansi", ClearEolCode(1), "ESC[K"},
      {"clear eol avatar", ClearEolCode(2), "^V^G"},
      {"clear eol unknown", ClearEolCode(3), ""},
      {"goto ascii", GotoCode(0, 5, 7), ""},
      {"goto ansi home", GotoCode(1, 1, 1), "ESC[1;1H"},
      {"goto ansi row first, plain decimals", GotoCode(1, 65, 20), "ESC[20;65H"},
      {"goto ansi 255", GotoCode(1, 255, 100), "ESC[100;255H"},
      {"goto avatar row byte then column byte", GotoCode(2, 65, 20), "^V^H\\x14A"},
      {"goto avatar bottom right", GotoCode(2, 80, 25), "^V^H\\x19P"},
      {"goto unknown", GotoCode(3, 5, 7), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escaped(c.code), c.expected);
  }
}

}  // namespace
