// The local status bar: its cells, the identity line, the text window it
// leaves, and the cell writer.
#include "driver/statusbar.h"

#include <cstdint>
#include <functional>
#include <string>

#include "driver/doorstate.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "testing/fixture.h"

namespace {

// A different attribute for every role, so each cell tells which piece drew it.
constexpr TextAttribute kFirstRoleColour = 0x41;
constexpr StatusColourSet kRoleColours = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                                          0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D};
// The letter shown for each of those, in the same order: base, label, time
// left, time up, idle, idle warning, node, real name, alias, baud,
// multitasker, emulation, title.
constexpr char kRoleLetters[] = "bltuiwnradmeT";

// The bar of the known state below, on whichever row it stands.
constexpr char kKnownBar[] =
    " Jack  John Smith                    Node2   DV 38400 Ansi  KP:      TL:        ";
constexpr char kKnownBarRoles[] =
    "baaaaaarrrrrrrrrrbbbbbbbbbbbbbbbbbbbbnnnnnbmmmmbdddddbeeeebblllllllllllllbbbbbbb";
constexpr char kKnownTitle[] = " Quibbet Purity Test v1.10  by A. Maker  (c) 1996";

std::string Padded(std::string text, std::size_t width = 80) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string WindowText(const ConsoleWindowRect& w) {
  return std::to_string(w.x1) + "," + std::to_string(w.y1) + "," + std::to_string(w.x2) + "," +
         std::to_string(w.y2);
}

// Offsets of the video segment beyond the 80x25 cells that hold anything.
int BytesWrittenPastScreen() {
  int written = 0;
  for (std::uint32_t off = kScreenBytes; off <= 0xFFFF; ++off)
    if (PeekByte(ScreenSegment(), static_cast<std::uint16_t>(off)) != 0) ++written;
  return written;
}

class StatusBarTest : public SimTest {
 protected:
  void SetUp() override {
    Boot();
    DoorStateRecord& s = DoorState;
    s.StatusColours = kRoleColours;
    s.RealName = "John Smith";
    s.Alias = "Jack";
    s.ShowNode = true;
    s.NodeNumber = 2;
    s.Multitasker = 1;
    s.Emulation = 1;
    s.BaudRate = 38400;
    s.ShowTitleLine = true;
    s.DoorTitle = "Quibbet Purity Test";
    s.DoorVersion = "1.10";
    s.DoorAuthor = "A. Maker";
    s.DoorCopyright = "(c) 1996";
  }

  std::string Cells(int y, int from, int to) const {
    return Row(y).substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
  }

  // Each cell's attribute as the letter of its role; '.' for attribute 7
  // (a blank screen), '?' for anything else.
  std::string Roles(int y, int from = 1, int to = 80) const {
    std::string roles;
    for (int x = from; x <= to; ++x) {
      const TextAttribute a = AttrAt(x, y);
      if (a == 7) {
        roles += '.';
      } else if (a >= kFirstRoleColour && a < kFirstRoleColour + sizeof kRoleLetters - 1) {
        roles += kRoleLetters[a - kFirstRoleColour];
      } else {
        roles += '?';
      }
    }
    return roles;
  }
};

TEST_F(StatusBarTest, DefaultLayoutBarOnRow25IdentityOnRow24) {
  DrawStatusBar();
  EXPECT_EQ(Row(25), kKnownBar);
  EXPECT_EQ(Roles(25), kKnownBarRoles);
  EXPECT_EQ(Row(24), Padded(kKnownTitle));
  EXPECT_EQ(Roles(24), std::string(80, 'T'));
  EXPECT_EQ(WindowText(ConsoleCurrentWindow()), "1,1,80,23");
  for (int y = 1; y <= 23; ++y) EXPECT_EQ(Row(y), std::string(80, ' ')) << "row " << y;
  EXPECT_EQ(DoorState.StatusRowDrawn, 25);
}

TEST_F(StatusBarTest, PiecesByState) {
  struct Case {
    const char* name;
    std::function<void(DoorStateRecord&)> change;
    int from;
    std::string text;
    std::string roles;
  };
  const Case cases[] = {
      {"alias equal to real name in other case: no alias piece",
       [](DoorStateRecord& s) { s.Alias = "JOHN SMITH"; }, 1, " John Smith  ", "brrrrrrrrrrbb"},
      {"empty alias: two blanks in the alias colour", [](DoorStateRecord& s) {
         s.Alias = "";
         s.RealName = "Ann";
       },
       1, "   Ann  ", "baarrrbb"},
      {"both names empty: only the base fill", [](DoorStateRecord& s) {
         s.Alias = "";
         s.RealName = "";
       },
       1, std::string(37, ' '), std::string(37, 'b')},
      {"names equal in their first 21 characters but not in whole: alias shown",
       [](DoorStateRecord& s) {
         s.ShowNode = false;
         s.Multitasker = 4;
         s.Alias = "Abcdefghijklmnopqrstuvwxy";
         s.RealName = "ABCDEFGHIJKLMNOPQRSTUvwxz";
       },
       1, " Abcdefghijklmnopqrstu  ABCDEFGHIJKLMNOPQRSTU ",
       "b" + std::string(23, 'a') + std::string(21, 'r') + "b"},
      {"30-character names cut to 21, running under node and multitasker",
       [](DoorStateRecord& s) {
         s.Alias = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
         s.RealName = "abcdefghijklmnopqrstuvwxyz5678";
       },
       1, " ABCDEFGHIJKLMNOPQRSTU  abcdefghijklmNode2s  DV ",
       "b" + std::string(23, 'a') + std::string(13, 'r') + "nnnnnrmmmmb"},
      {"node 1 ends at column 42", [](DoorStateRecord& s) { s.NodeNumber = 1; }, 36, "  Node1 ", "bbnnnnnb"},
      {"node 12", [](DoorStateRecord& s) { s.NodeNumber = 12; }, 36, " Node12 ", "bnnnnnnb"},
      {"node 255", [](DoorStateRecord& s) { s.NodeNumber = 255; }, 36, "Node255 ", "nnnnnnnb"},
      {"node hidden", [](DoorStateRecord& s) { s.ShowNode = false; }, 36, "        ", "bbbbbbbb"},
      {"multitasker 0: blanks", [](DoorStateRecord& s) { s.Multitasker = 0; }, 43, "      ", "bmmmmb"},
      {"multitasker 1: DESQview", [](DoorStateRecord& s) { s.Multitasker = 1; }, 43, "   DV ", "bmmmmb"},
      {"multitasker 2: OS/2", [](DoorStateRecord& s) { s.Multitasker = 2; }, 43, " OS/2 ", "bmmmmb"},
      {"multitasker 3: Windows", [](DoorStateRecord& s) { s.Multitasker = 3; }, 43, "  Win ", "bmmmmb"},
      {"multitasker 4: not drawn", [](DoorStateRecord& s) { s.Multitasker = 4; }, 43, "      ", "bbbbbb"},
      {"emulation 0: Mono", [](DoorStateRecord& s) { s.Emulation = 0; }, 54, " Mono ", "beeeeb"},
      {"emulation 1: Ansi", [](DoorStateRecord& s) { s.Emulation = 1; }, 54, " Ansi ", "beeeeb"},
      {"emulation 2: Avt0", [](DoorStateRecord& s) { s.Emulation = 2; }, 54, " Avt0 ", "beeeeb"},
      {"emulation 3: not drawn", [](DoorStateRecord& s) { s.Emulation = 3; }, 54, "      ", "bbbbbb"},
      {"baud 0: Local at 49-53", [](DoorStateRecord& s) { s.BaudRate = 0; }, 48, " Local ", "bdddddb"},
      {"baud 2400 at 50-53", [](DoorStateRecord& s) { s.BaudRate = 2400; }, 48, "  2400 ", "bbddddb"},
      {"baud 115200 at 48-53", [](DoorStateRecord& s) { s.BaudRate = 115200; }, 47, "V115200 ", "mddddddb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.change(DoorState);
    DrawStatusBar();
    const int to = c.from + static_cast<int>(c.text.size()) - 1;
    EXPECT_EQ(Cells(25, c.from, to), c.text);
    EXPECT_EQ(Roles(25, c.from, to), c.roles);
    // The labels are always there.
    EXPECT_EQ(Cells(25, 61, 73), "KP:      TL: ");
  }
}

TEST_F(StatusBarTest, IdentityLine) {
  struct Case {
    const char* name;
    std::function<void(DoorStateRecord&)> change;
    std::string line;
  };
  const Case cases[] = {
      {"everything", [](DoorStateRecord&) {}, kKnownTitle},
      {"version 0.00 shows no version", [](DoorStateRecord& s) { s.DoorVersion = "0.00"; },
       " Quibbet Purity Test  by A. Maker  (c) 1996"},
      {"empty author shows no by", [](DoorStateRecord& s) { s.DoorAuthor = ""; },
       " Quibbet Purity Test v1.10  (c) 1996"},
      {"empty copyright", [](DoorStateRecord& s) { s.DoorCopyright = ""; },
       " Quibbet Purity Test v1.10  by A. Maker"},
      {"empty title", [](DoorStateRecord& s) { s.DoorTitle = ""; }, "  v1.10  by A. Maker  (c) 1996"},
      {"all pieces at full length: cut at column 80",
       [](DoorStateRecord& s) {
         s.DoorTitle = "TTTTTTTTTTTTTTTTTTTTTTTTT";
         s.DoorVersion = "VVVVVVVV";
         s.DoorAuthor = "AAAAAAAAAAAAAAAAAAAA";
         s.DoorCopyright = "CCCCCCCCCCCCCCCCCCCC";
       },
       " TTTTTTTTTTTTTTTTTTTTTTTTT vVVVVVVVV  by AAAAAAAAAAAAAAAAAAAA  CCCCCCCCCCCCCCCCC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.change(DoorState);
    DrawStatusBar();
    EXPECT_EQ(Row(24), Padded(c.line));
    EXPECT_EQ(Roles(24), std::string(80, 'T'));
    EXPECT_EQ(Row(25), kKnownBar);
  }
}

TEST_F(StatusBarTest, NoIdentityLineWithoutTheSwitchOrOffRow25) {
  DoorState.ShowTitleLine = false;
  DrawStatusBar();
  EXPECT_EQ(Row(24), std::string(80, ' '));
  EXPECT_EQ(Roles(24), std::string(80, '.'));

  SetUp();
  DoorState.StatusRow = 24;
  DrawStatusBar();
  EXPECT_EQ(Row(24), kKnownBar);
  EXPECT_EQ(Row(23), std::string(80, ' '));
  EXPECT_EQ(Roles(23), std::string(80, '.'));
}

TEST_F(StatusBarTest, WindowForEachRow) {
  struct Case {
    const char* name;
    std::uint8_t row;
    const char* window;
  };
  const Case cases[] = {
      {"row 0: no bar, whole screen", 0, "1,1,80,25"},
      {"row 1", 1, "1,3,80,25"},
      {"row 3", 3, "1,5,80,25"},
      {"row 10", 10, "1,12,80,25"},
      {"row 11", 11, "1,1,80,9"},
      {"row 24", 24, "1,1,80,22"},
      {"row 25", 25, "1,1,80,23"},
      {"row 26: window unchanged", 26, "2,4,70,20"},
      {"row 100: window unchanged", 100, "2,4,70,20"},
      {"row 255: window unchanged", 255, "2,4,70,20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ConsoleWindow(2, 4, 70, 20);
    DoorState.StatusRow = c.row;
    DrawStatusBar();
    EXPECT_EQ(WindowText(ConsoleCurrentWindow()), c.window);
    for (int y = 1; y <= 25; ++y) {
      if (y == c.row) {
        EXPECT_EQ(Row(y), kKnownBar);
        EXPECT_EQ(Roles(y), kKnownBarRoles);
      } else if (y == 24 && c.row == 25) {
        EXPECT_EQ(Row(y), Padded(kKnownTitle));
      } else {
        EXPECT_EQ(Row(y), std::string(80, ' ')) << "row " << y;
      }
    }
    EXPECT_EQ(BytesWrittenPastScreen(), 0);
    EXPECT_EQ(DoorState.StatusRowDrawn, c.row);
  }
}

TEST_F(StatusBarTest, MoveFrom25To1BlanksOldRowKeepsIdentityLine) {
  DrawStatusBar();
  DoorState.StatusRow = 1;
  DrawStatusBar();
  EXPECT_EQ(Row(1), kKnownBar);
  EXPECT_EQ(Row(25), std::string(80, ' '));
  EXPECT_EQ(Roles(25), std::string(80, '.'));
  // Only the old bar's row is cleared, not the identity line above it.
  EXPECT_EQ(Row(24), Padded(kKnownTitle));
  EXPECT_EQ(WindowText(ConsoleCurrentWindow()), "1,3,80,25");
}

TEST_F(StatusBarTest, MoveTo0GivesWholeScreenAndDrawsNothing) {
  DrawStatusBar();
  DoorState.StatusRow = 0;
  DrawStatusBar();
  EXPECT_EQ(Roles(25), std::string(80, '.'));
  EXPECT_EQ(Row(25), std::string(80, ' '));
  EXPECT_EQ(WindowText(ConsoleCurrentWindow()), "1,1,80,25");
  EXPECT_EQ(DoorState.StatusRowDrawn, 0);
}

TEST_F(StatusBarTest, RedrawKeepsTheCursor) {
  DrawStatusBar();
  ConsoleGotoXY(17, 9);
  DoorState.Alias = "Other";
  DrawStatusBar();
  EXPECT_EQ(ConsoleWhereX(), 17);
  EXPECT_EQ(ConsoleWhereY(), 9);
  EXPECT_EQ(Cells(25, 2, 8), "Other  ");
}

TEST_F(StatusBarTest, FirstDrawScrollsTheCursorOutOfTheBarRows) {
  struct Case {
    const char* name;
    int cursor_row;
    int cursor_row_after;
    int rows_scrolled;
  };
  const Case cases[] = {
      {"cursor on row 25: two scrolls, row 23", 25, 23, 2},
      {"cursor on row 24: one move and one scroll, row 22", 24, 22, 1},
      {"cursor on row 23: nothing scrolls", 23, 23, 0},
      {"cursor on row 1: nothing scrolls", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (int y = 1; y <= 25; ++y)
      PutScreenText(1, static_cast<std::uint8_t>(y), "line " + std::to_string(y), 7);
    ConsoleGotoXY(7, c.cursor_row);
    DrawStatusBar();
    EXPECT_EQ(ConsoleWhereX(), 7);
    EXPECT_EQ(ConsoleWhereY(), c.cursor_row_after);
    for (int y = 1; y <= 23; ++y) {
      const int shown = y + c.rows_scrolled;
      EXPECT_EQ(RowText(y), shown <= 25 ? "line " + std::to_string(shown) : "") << "row " << y;
    }
  }
}

TEST_F(StatusBarTest, MonochromeColourSet) {
  ResetMachine();
  sim.profile.video_mode = 7;
  Boot();
  ASSERT_TRUE(DoorState.MonoVideo);
  DoorState.RealName = "John Smith";
  DoorState.Alias = "John Smith";
  DoorState.BaudRate = 2400;
  DoorState.ShowTitleLine = true;
  DrawStatusBar();
  // The bar stands in the monochrome text memory, every cell in 112.
  for (int x = 1; x <= 80; ++x) {
    const auto off = static_cast<std::uint16_t>((24 * 80 + x - 1) * 2);
    EXPECT_EQ(PeekByte(kMonoVideoSegment, static_cast<std::uint16_t>(off + 1)), 112) << "column " << x;
    EXPECT_EQ(PeekByte(kColourVideoSegment, static_cast<std::uint16_t>(off + 1)), 0) << "column " << x;
    EXPECT_EQ(PeekByte(kMonoVideoSegment, static_cast<std::uint16_t>(off - 160 + 1)), 112) << "column " << x;
  }
  EXPECT_EQ(PeekByte(kMonoVideoSegment, 24 * 160 + 2), 'J');
}

TEST_F(StatusBarTest, PutScreenTextWrapsAtColumn80) {
  PutScreenText(78, 1, "ABCDE", 0x1E);
  EXPECT_EQ(Cells(1, 77, 80), " ABC");
  EXPECT_EQ(Cells(2, 1, 3), "DE ");
  EXPECT_EQ(AttrAt(80, 1), 0x1E);
  EXPECT_EQ(AttrAt(2, 2), 0x1E);
  EXPECT_EQ(AttrAt(3, 2), 7);
}

TEST_F(StatusBarTest, PutScreenTextNeverLeavesTheScreen) {
  PutScreenText(78, 25, "ABCDE", 0x1E);
  EXPECT_EQ(Cells(25, 78, 80), "ABC");
  PutScreenText(1, 26, "past the last row", 0x1E);
  PutScreenText(1, 255, "far past the last row", 0x1E);
  PutScreenText(1, 25, std::string(255, 'x'), 0x1E);
  EXPECT_EQ(Row(25), std::string(80, 'x'));
  EXPECT_EQ(BytesWrittenPastScreen(), 0);
}

TEST_F(StatusBarTest, PutScreenTextIgnoresWindowCursorAndAttribute) {
  ConsoleWindow(10, 5, 40, 10);
  ConsoleGotoXY(3, 4);
  ConsoleAttr = 0x1F;
  PutScreenText(1, 25, "outside", 0x70);
  PutScreenText(0, 3, "column 0", 0x70);
  PutScreenText(3, 0, "row 0", 0x70);
  PutScreenText(5, 5, "", 0x70);
  EXPECT_EQ(RowText(25), "outside");
  EXPECT_EQ(AttrAt(1, 25), 0x70);
  for (int y = 1; y <= 24; ++y) EXPECT_EQ(RowText(y), "") << "row " << y;
  EXPECT_EQ(AttrAt(5, 5), 7);
  EXPECT_EQ(ConsoleWhereX(), 3);
  EXPECT_EQ(ConsoleWhereY(), 4);
  EXPECT_EQ(ConsoleAttr, 0x1F);
  EXPECT_EQ(WindowText(ConsoleCurrentWindow()), "10,5,40,10");
}

}  // namespace
