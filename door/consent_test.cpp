// The age warning, the instructions prompt and the instructions: every way
// from one screen to the next, keys that do nothing, and what each screen
// shows and sends.
#include <cstdint>
#include <string>
#include <vector>

#include "door/quibbet.h"
#include "driver/doorstate.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "testing/fixture.h"

namespace {

using Shot = ScreenShot;
using Shots = KeyShots<>;
std::vector<Shot>& g_shots = Shots::shots;
constexpr auto RecordKey = &Shots::Record;

class ConsentTest : public SimTest {
 protected:
  void SetUp() override { Fresh(); }
  void Fresh() {
    ResetMachine();
    Boot();
    SetDoorIdentity();
    WriteFile("QUESTION.DAT", NumberedQuestions());
    g_shots.clear();
  }
  // A remote caller in the emulation presses the keys; the run goes on
  // until the door ends it (the keyboard watchdog, when it waits).
  RunResult Consent(const std::string& keys, std::uint8_t emulation = 1) {
    StartRemote(emulation);
    DoorState.OnRemoteKey = RecordKey;
    DoorState.OnLocalKey = RecordKey;
    sim.RemoteBytes(keys);
    return Run([] { ConsentScreen(); });
  }
  std::string TitleLine() const {
    return "Quibbet Purity Test -- v1.7 " + DoorState.DoorCopyright.str();
  }
  // Which screen is up: the watchdog's message goes below what they show.
  std::string Screen() const {
    if (RowText(10).find("Quibbet Purity Test 1.7") != std::string::npos) return "exit screen";
    if (RowText(9).find("Question #1 of 50") != std::string::npos) return "test";
    if (RowText(17).find("Press ENTER to continue") != std::string::npos) return "instructions";
    if (RowText(3).find("Do you want instructions?") != std::string::npos) return "instructions prompt";
    if (RowText(3).find("YOU MUST BE 18") != std::string::npos) return "age warning";
    return "unknown";
  }
};

TEST_F(ConsentTest, EveryWayOut) {
  struct Case {
    const char* name;
    std::string keys;
    std::string screen;  // where the door ends up
    std::size_t keys_read;
  };
  const Case cases[] = {
      {"age warning waits", "", "age warning", 0},
      {"N at the age warning", "N", "exit screen", 1},
      {"n at the age warning", "n", "exit screen", 1},
      {"stray keys at the age warning", "xq1 \r\x1b", "age warning", 6},
      {"stray keys, then N", "x\rN", "exit screen", 3},
      {"Y: instructions prompt", "Y", "instructions prompt", 1},
      {"y: instructions prompt", "y", "instructions prompt", 1},
      {"stray keys, then Y", "q \x1bY", "instructions prompt", 4},
      {"Y, N: the test without instructions", "YN", "test", 2},
      {"y, n", "yn", "test", 2},
      {"Y, Q", "YQ", "exit screen", 2},
      {"Y, q", "Yq", "exit screen", 2},
      {"stray keys at the prompt", "Yx1 \r\x1b", "instructions prompt", 6},
      {"stray keys at the prompt, then N", "Yx\rN", "test", 4},
      {"Y, Y: instructions", "YY", "instructions", 2},
      {"y, y", "yy", "instructions", 2},
      {"ENTER after the instructions", "YY\r", "test", 3},
      {"Y after the instructions", "YYY", "exit screen", 3},
      {"N after the instructions", "YYN", "exit screen", 3},
      {"SPACE after the instructions", "YY ", "exit screen", 3},
      {"ESC after the instructions", "YY\x1b", "exit screen", 3},
      {"LF after the instructions", "YY\n", "exit screen", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    RunResult r = Consent(c.keys);
    EXPECT_TRUE(r.ended);  // ConsentScreen never returns
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Screen(), c.screen);
    EXPECT_EQ(g_shots.size(), c.keys_read);
  }
}

// The exit screen waits for one key, then the door ends with 0 at once.
TEST_F(ConsentTest, ExitScreenEndsAfterOneKey) {
  RunResult r = Consent("Nx");
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(g_shots.size(), 2u);
  EXPECT_LT(sim.ElapsedMs(), 5000);  // no watchdog was needed
  EXPECT_EQ(Screen(), "exit screen");
}

// Keys that count for nothing send nothing and redraw nothing.
TEST_F(ConsentTest, StrayKeysChangeNothing) {
  struct Case {
    const char* name;
    std::string plain, with_strays;
  };
  const Case cases[] = {
      {"age warning", "", "xq1 \r\x1b"},
      {"instructions prompt", "Y", "Yx1 \r\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Consent(c.plain);
    const std::string plain = Caller().sent;
    Fresh();
    Consent(c.with_strays);
    EXPECT_EQ(Escaped(Caller().sent), Escaped(plain));
  }
}

TEST_F(ConsentTest, AgeWarningScreen) {
  Consent("N");
  ASSERT_EQ(g_shots.size(), 1u);
  const Shot& s = g_shots[0];
  const std::string title = TitleLine();
  EXPECT_EQ(s.RowText(1), std::string(40 - title.size() / 2 - 1, ' ') + title);
  EXPECT_EQ(s.RowText(2), "");
  EXPECT_EQ(s.RowText(3), "                   YOU MUST BE 18 OR OLDER TO USE THIS DOOR!");
  EXPECT_EQ(s.RowText(4), "");
  EXPECT_EQ(s.RowText(5), "                       Press Y to continue or N to exit.");
  EXPECT_EQ(s.y, 6);  // the cursor waits on the line below
  EXPECT_EQ(s.Attr(20, 3) & 0x0F, 12);
  // "Press " 15, "Y" 10, " to continue or " 15, "N" 10.
  EXPECT_EQ(s.Attr(24, 5) & 0x0F, 15);
  EXPECT_EQ(s.Attr(30, 5) & 0x0F, 10);
  EXPECT_EQ(s.Attr(32, 5) & 0x0F, 15);
  EXPECT_EQ(s.Attr(47, 5) & 0x0F, 10);
  // The title is tinted: capitals 15, small letters 11, the rest 9.
  EXPECT_EQ(s.Attr(17, 1) & 0x0F, 15);
  EXPECT_EQ(s.Attr(18, 1) & 0x0F, 11);
  EXPECT_EQ(s.Attr(24, 1) & 0x0F, 9);
}

TEST_F(ConsentTest, InstructionsPromptScreen) {
  Consent("YN");
  ASSERT_EQ(g_shots.size(), 2u);
  const Shot& s = g_shots[1];
  const std::string title = TitleLine();
  EXPECT_EQ(s.RowText(1), std::string(40 - title.size() / 2 - 1, ' ') + title);
  EXPECT_EQ(s.RowText(2), "");
  EXPECT_EQ(s.RowText(3), "                     Do you want instructions? [Y/N/Quit]");
  EXPECT_EQ(s.RowText(5), "");
  EXPECT_EQ(s.y, 4);
  // "Do you want instructions? [" 15, then Y N Q in 13.
  const int x = 1 + 21;
  EXPECT_EQ(s.Attr(x, 3) & 0x0F, 15);
  EXPECT_EQ(s.Attr(x + 27, 3) & 0x0F, 13);  // Y
  EXPECT_EQ(s.Attr(x + 28, 3) & 0x0F, 15);  // /
  EXPECT_EQ(s.Attr(x + 31, 3) & 0x0F, 13);  // Q
  EXPECT_EQ(s.Attr(x + 32, 3) & 0x0F, 15);  // uit
}

TEST_F(ConsentTest, InstructionsScreen) {
  Consent("YY\x1b");
  ASSERT_EQ(g_shots.size(), 3u);
  const Shot& s = g_shots[2];
  struct Line {
    int row;
    std::string text;
    int first_colour;  // of the first visible character
  };
  const Line lines[] = {
      {3, "This door is a \"purity test\" door, meaning that by answering certain", 14},
      {4, "questions, the door will determine how \"sexually pure\" you are.  You must", 14},
      {5, "be at least 18 years old or older to use this door!  If you are not, you must", 10},
      {6, "leave the door NOW.", 10},
      {7, "", 0},
      {8, "If you're easily offended by sexual and/or off-color remarks or suggestions,", 13},
      {9, "you need to leave this door NOW and never come back.  Your sysop will not be", 13},
      {10, "held responsible for any hurt feelings or insults if you continue to use", 13},
      {11, "this door!", 13},
      {12, "", 0},
      {15, "", 0},
      {16, "", 0},
      {17, "Press ENTER to continue or any other key to exit the door.", 14},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.row);
    EXPECT_EQ(s.RowText(l.row), l.text.empty() ? "" : Centred(l.text));
    if (!l.text.empty()) {
      const int x = static_cast<int>(Centred(l.text).size() - l.text.size()) + 1;
      EXPECT_EQ(s.Attr(x, l.row) & 0x0F, l.first_colour);
    }
  }
  // "You must" on row 4 turns to 10; "ENTER" on row 17 is 11.
  const std::string row4 = s.RowText(4);
  EXPECT_EQ(s.Attr(static_cast<int>(row4.find("You must")) + 1, 4) & 0x0F, 10);
  EXPECT_EQ(s.Attr(static_cast<int>(row4.find("pure")) + 1, 4) & 0x0F, 14);
  const std::string row17 = s.RowText(17);
  EXPECT_EQ(s.Attr(static_cast<int>(row17.find("ENTER")) + 1, 17) & 0x0F, 11);
  EXPECT_EQ(s.Attr(static_cast<int>(row17.find(" to continue")) + 2, 17) & 0x0F, 14);
  // The credits: the first in 15; the second names the author in 11 and
  // the address in 14, joined in 15.
  EXPECT_FALSE(s.RowText(13).empty());
  EXPECT_FALSE(s.RowText(14).empty());
  const std::string row13 = s.RowText(13);
  EXPECT_EQ(s.Attr(static_cast<int>(row13.find_first_not_of(' ')) + 1, 13) & 0x0F, 15);
  const std::string row14 = s.RowText(14);
  EXPECT_EQ(s.Attr(static_cast<int>(row14.find_first_not_of(' ')) + 1, 14) & 0x0F, 11);
  EXPECT_EQ(s.Attr(static_cast<int>(row14.size()), 14) & 0x0F, 15);  // the full stop
  bool address_in_14 = false;
  for (int x = 1; x <= static_cast<int>(row14.size()); ++x)
    if ((s.Attr(x, 14) & 0x0F) == 14 && row14[static_cast<std::size_t>(x - 1)] != ' ') address_in_14 = true;
  EXPECT_TRUE(address_in_14);
  for (int row : {13, 14}) EXPECT_LE(s.RowText(row).size(), 79u);
  EXPECT_EQ(s.y, 18);
}

// In ASCII the cursor does not move and colours send nothing: the caller
// reads plain lines, the centring blanks kept.
TEST_F(ConsentTest, AgeWarningBytesInAscii) {
  Consent("N", 0);
  const std::string sent = Caller().sent;
  const std::string expected = "\f" + TitleLine() + 
                               "\r\n\r\n"
                               "                   YOU MUST BE 18 OR OLDER TO USE THIS DOOR!\r\n\r\n"
                               "                       Press Y to continue or N to exit.\r\n";
  EXPECT_EQ(Escaped(sent.substr(0, expected.size())), Escaped(expected));
}

TEST_F(ConsentTest, AgeWarningBytesInAnsi) {
  Consent("N", 1);
  const std::string sent = Escaped(Caller().sent);
  // Clear, then the title placed on row 1 and tinted character by character.
  const std::string start = "ESC[2JESC[HESC[1;17HESC[1;37;40mQESC[1;36;40muESC[40mi";
  EXPECT_EQ(sent.substr(0, start.size()), start);
  // The warning line: 19 blanks in the title's last colour, then light red.
  const std::string warning =
      "\\r\\n\\r\\n" + std::string(19, ' ') + "ESC[1;31;40mYOU MUST BE 18 OR OLDER TO USE THIS DOOR!\\r\\n";
  EXPECT_NE(sent.find(warning), std::string::npos) << sent;
  const std::string press =
      "ESC[1;37;40mPress ESC[1;32;40mYESC[1;37;40m to continue or ESC[1;32;40mNESC[1;37;40m to exit.\\r\\n";
  EXPECT_NE(sent.find(press), std::string::npos) << sent;
}

TEST_F(ConsentTest, InstructionsPromptBytesInAvatar) {
  Consent("Y", 2);
  const std::string sent = Escaped(Caller().sent);
  // The second screen: FF, the title at row 1 column 17, each character
  // after its colour.
  const std::string start = "\\x0c^V^H\\x01\\x11^V^A\\x0fQ^V^A\\x0bu^V^A\\x0bi";
  EXPECT_EQ(sent.substr(0, start.size()), start);
  EXPECT_NE(sent.find(start, 1), std::string::npos) << sent;
  // (Escaped shows the attribute byte 13 as \r.)
  EXPECT_NE(sent.find(std::string(21, ' ') + "^V^A\\x0fDo you want instructions? [^V^A\\x0dY^V^A\\x0f/^V^A\\x0dN^V^A\\x0f/"
                                             "^V^A\\x0dQ^V^A\\x0fuit]\\r\\n"),
            std::string::npos)
      << sent;
}

// Keys from the sysop's keyboard count as the caller's do.
TEST_F(ConsentTest, LocalKeysCount) {
  StartLocal(1);
  DoorState.OnLocalKey = RecordKey;
  sim.LocalKeys("yn");
  RunResult r = Run([] { ConsentScreen(); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Screen(), "test");
}

}  // namespace
