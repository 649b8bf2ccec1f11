// The local console: window, cursor, wrap, scroll and control characters.
#include "platform/console.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "testing/fixture.h"

namespace {

using namespace std::string_literals;

class ConsoleTest : public SimTest {
 protected:
  void SetUp() override { Boot("", false); }

  // Every cell of the screen holds '.' in attribute 07h, so a write outside
  // the window shows.
  void FillScreen() {
    for (std::size_t i = 0; i < kScreenBytes; i += 2) {
      ScreenMemory()[i] = '.';
      ScreenMemory()[i + 1] = 0x07;
    }
  }

  // Cells x1..x2 of row y as text.
  std::string Cells(int x1, int x2, int y) const {
    return Row(y).substr(static_cast<std::size_t>(x1 - 1), static_cast<std::size_t>(x2 - x1 + 1));
  }
};

TEST_F(ConsoleTest, WritesAtTheCursorInTheCurrentAttribute) {
  ConsoleAttr = 0x1E;
  ConsoleWrite("Hi");
  EXPECT_EQ(RowText(1), "Hi");
  EXPECT_EQ(AttrAt(1, 1), 0x1E);
  EXPECT_EQ(ConsoleWhereX(), 3);
}

TEST_F(ConsoleTest, CellsLieInTextVideoMemoryAtB800) {
  ConsoleGotoXY(5, 3);
  ConsoleAttr = 0x4E;
  ConsoleWrite("Q");
  const std::uint16_t at = ((3 - 1) * 80 + 5 - 1) * 2;
  EXPECT_EQ(ScreenSegment(), kColourVideoSegment);
  EXPECT_EQ(PeekByte(0xB800, at), 'Q');
  EXPECT_EQ(PeekByte(0xB800, static_cast<std::uint16_t>(at + 1)), 0x4E);
}

struct Window {
  int x1, y1, x2, y2;
};
constexpr Window kFull{1, 1, 80, 25};
constexpr Window kBox{11, 5, 20, 10};

TEST_F(ConsoleTest, WrapAndControlCharacters) {
  struct Case {
    const char* name;
    Window window;
    std::string text;
    std::vector<std::pair<int, std::string>> rows;  // absolute row, its text
    int where_x, where_y;
  };
  const std::string s80(80, 'a');
  const Case cases[] = {
      {"wraps at column 80", kFull, s80 + "bc", {{1, s80}, {2, "bc"}}, 3, 2},
      {"exactly 80 leaves the cursor on the next row", kFull, s80, {{1, s80}, {2, ""}}, 1, 2},
      {"wraps at the window's right edge", kBox, "0123456789AB",
       {{5, "..........0123456789" + std::string(60, '.')}, {6, "..........AB" + std::string(68, '.')}}, 3, 2},
      {"BS moves left without erasing", kFull, "abc\b", {{1, "abc"}}, 3, 1},
      {"BS stops at the window's left edge", kBox, "a\b\b\bZ", {{5, "..........Z........." + std::string(60, '.')}}, 2, 1},
      {"BS does not go back to the row above", kBox, "0123456789X\b\bY", {{6, "..........Y........." + std::string(60, '.')}}, 2, 2},
      {"CR goes to the window's left edge", kBox, "abc\rZ", {{5, "..........Zbc......." + std::string(60, '.')}}, 2, 1},
      {"LF goes down and keeps the column", kFull, "ab\ncd", {{1, "ab"}, {2, "  cd"}}, 5, 2},
      {"CR LF starts the next row", kBox, "ab\r\ncd", {{6, "..........cd........" + std::string(60, '.')}}, 3, 2},
      {"BEL writes nothing", kFull, "a\ab", {{1, "ab"}}, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot("", false);
    if (c.window.x1 != 1) FillScreen();
    ConsoleWindow(c.window.x1, c.window.y1, c.window.x2, c.window.y2);
    ConsoleWrite(c.text);
    for (const auto& [y, text] : c.rows) EXPECT_EQ(c.window.x1 == 1 ? RowText(y) : Row(y), text) << "row " << y;
    EXPECT_EQ(ConsoleWhereX(), c.where_x);
    EXPECT_EQ(ConsoleWhereY(), c.where_y);
  }
}

TEST_F(ConsoleTest, BelBeepsOnce) {
  ConsoleWrite("\a\a");
  EXPECT_EQ(sim.Beeps(), 2);
  EXPECT_EQ(ConsoleWhereX(), 1);
}

TEST_F(ConsoleTest, ScrollMovesOnlyTheWindowAndClearsTheBottomLineInConsoleAttr) {
  FillScreen();
  ConsoleWindow(11, 5, 20, 7);
  ConsoleAttr = 0x1E;
  ConsoleWrite("111\r\n222\r\n333");
  ConsoleAttr = 0x4F;  // the attribute in force when the window scrolls
  ConsoleWrite("\r\n444");
  EXPECT_EQ(Cells(11, 20, 5), "222.......");
  EXPECT_EQ(Cells(11, 20, 6), "333.......");
  EXPECT_EQ(Cells(11, 20, 7), "444       ");
  EXPECT_EQ(AttrAt(11, 5), 0x1E);  // moved with its character
  EXPECT_EQ(AttrAt(11, 7), 0x4F);
  EXPECT_EQ(AttrAt(20, 7), 0x4F);  // the blank end of the new bottom line
  // Nothing outside the window moved.
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      if (x >= 11 && x <= 20 && y >= 5 && y <= 7) continue;
      ASSERT_EQ(CharAt(x, y), '.') << x << "," << y;
      ASSERT_EQ(AttrAt(x, y), 0x07) << x << "," << y;
    }
  }
  EXPECT_EQ(ConsoleWhereX(), 4);
  EXPECT_EQ(ConsoleWhereY(), 3);
}

TEST_F(ConsoleTest, WritingTheLastCellOfTheScreenScrollsIt) {
  ConsoleGotoXY(1, 1);
  ConsoleWrite("top");
  ConsoleGotoXY(80, 25);
  ConsoleWrite("z");
  EXPECT_EQ(RowText(1), "");
  EXPECT_EQ(CharAt(80, 24), 'z');
  EXPECT_EQ(RowText(25), "");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 25);
}

TEST_F(ConsoleTest, GotoXYOutsideTheWindowIsIgnored) {
  ConsoleWindow(kBox.x1, kBox.y1, kBox.x2, kBox.y2);  // 10 x 6
  struct Case {
    const char* name;
    int x, y;
    bool moves;
  };
  const Case cases[] = {
      {"inside", 3, 2, true},         {"last cell", 10, 6, true},  {"column 0", 0, 1, false},
      {"row 0", 1, 0, false},         {"negative", -1, -1, false}, {"right of the window", 11, 1, false},
      {"below the window", 1, 7, false}, {"screen column 80", 80, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleGotoXY(4, 4);
    ConsoleGotoXY(c.x, c.y);
    EXPECT_EQ(ConsoleWhereX(), c.moves ? c.x : 4);
    EXPECT_EQ(ConsoleWhereY(), c.moves ? c.y : 4);
  }
}

TEST_F(ConsoleTest, ClearEolBlanksToTheWindowsRightEdge) {
  FillScreen();
  ConsoleWindow(kBox.x1, kBox.y1, kBox.x2, kBox.y2);
  ConsoleGotoXY(4, 2);
  ConsoleAttr = 0x2A;
  ConsoleClearEol();
  EXPECT_EQ(Row(6), std::string(13, '.') + std::string(7, ' ') + std::string(60, '.'));
  for (int x = 14; x <= 20; ++x) EXPECT_EQ(AttrAt(x, 6), 0x2A) << x;
  EXPECT_EQ(AttrAt(13, 6), 0x07);
  EXPECT_EQ(AttrAt(21, 6), 0x07);
  EXPECT_EQ(ConsoleWhereX(), 4);
  EXPECT_EQ(ConsoleWhereY(), 2);
}

TEST_F(ConsoleTest, ClearFillsOnlyTheWindowAndHomesTheCursor) {
  FillScreen();
  ConsoleWindow(kBox.x1, kBox.y1, kBox.x2, kBox.y2);
  ConsoleGotoXY(5, 5);
  ConsoleAttr = 0x17;
  ConsoleClear();
  EXPECT_EQ(Row(4), std::string(80, '.'));
  EXPECT_EQ(Row(5), std::string(10, '.') + std::string(10, ' ') + std::string(60, '.'));
  EXPECT_EQ(Row(10), std::string(10, '.') + std::string(10, ' ') + std::string(60, '.'));
  EXPECT_EQ(Row(11), std::string(80, '.'));
  EXPECT_EQ(AttrAt(20, 10), 0x17);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
}

TEST_F(ConsoleTest, WindowMovesTheCursorToItsTopLeft) {
  ConsoleGotoXY(30, 20);
  ConsoleWindow(kBox.x1, kBox.y1, kBox.x2, kBox.y2);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
  ConsoleWrite("W");
  EXPECT_EQ(CharAt(11, 5), 'W');
  ConsoleWindowRect w = ConsoleCurrentWindow();
  EXPECT_EQ(w.x1, 11);
  EXPECT_EQ(w.y1, 5);
  EXPECT_EQ(w.x2, 20);
  EXPECT_EQ(w.y2, 10);
}

TEST_F(ConsoleTest, AWindowThatDoesNotFitTheScreenIsRefused) {
  ConsoleWindow(kBox.x1, kBox.y1, kBox.x2, kBox.y2);
  ConsoleGotoXY(3, 2);
  const Window bad[] = {{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {20, 5, 10, 10}, {11, 10, 20, 5}};
  for (const Window& b : bad) {
    ConsoleWindow(b.x1, b.y1, b.x2, b.y2);
    ConsoleWindowRect w = ConsoleCurrentWindow();
    EXPECT_EQ(w.x1, 11);
    EXPECT_EQ(w.y1, 5);
    EXPECT_EQ(w.x2, 20);
    EXPECT_EQ(w.y2, 10);
    EXPECT_EQ(ConsoleWhereX(), 3);
    EXPECT_EQ(ConsoleWhereY(), 2);
  }
}

TEST_F(ConsoleTest, SetForeAndSetBack) {
  struct Case {
    const char* name;
    std::uint8_t start;
    bool fore;
    std::uint8_t colour;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"fore keeps the background", 0x17, true, 14, 0x1E},
      {"fore drops an old blink", 0x9F, true, 2, 0x12},
      {"fore 16 is black blinking", 0x17, true, 16, 0x90},
      {"fore 30 is yellow blinking", 0x17, true, 30, 0x9E},
      {"fore 255 is white blinking", 0x47, true, 255, 0xCF},
      {"back keeps fore and blink", 0x9E, false, 4, 0xCE},
      {"back takes the low three bits", 0x0E, false, 9, 0x1E},
      {"back 0", 0x7F, false, 0, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleAttr = c.start;
    if (c.fore) {
      ConsoleSetFore(c.colour);
    } else {
      ConsoleSetBack(c.colour);
    }
    EXPECT_EQ(ConsoleAttr, c.expected);
  }
}

TEST_F(ConsoleTest, ReadLine) {
  struct Case {
    const char* name;
    std::string keys;
    std::string expected;
    std::string screen_row1;
    std::string screen_row2 = "";
  };
  const Case cases[] = {
      {"echo and Enter", "hello\r", "hello", "hello"},
      {"backspace takes back the last character", "abc\b\bd\r", "ad", "ad"},
      {"DEL works as backspace", "ab\x7f" "c\r", "ac", "ac"},
      {"backspace on an empty line does nothing", "\b\bx\r", "x", "x"},
      {"extended keys are ignored with their scan code", "ab\0Hc\0\x4b\r"s, "abc", "abc"},
      {"control characters are ignored", "a\x1b\tb\r", "ab", "ab"},
      {"at most 126 characters", std::string(130, 'x') + "\r", std::string(126, 'x'), std::string(80, 'x'),
       std::string(46, 'x')},
      {"Enter alone", "\r", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot("", false);
    sim.LocalKeys(c.keys);
    Text line = ConsoleReadLine();
    EXPECT_EQ(line.str(), c.expected);
    EXPECT_EQ(RowText(1), c.screen_row1);
    EXPECT_EQ(RowText(2), c.screen_row2);
    EXPECT_EQ(ConsoleWhereX(), 1);  // Enter ends the line on the screen
    EXPECT_EQ(ConsoleWhereY(), c.expected.size() > 80 ? 3 : 2);
  }
}

TEST_F(ConsoleTest, ReadLineWaitsForKeysAsTheyCome) {
  sim.LocalKeys("ab", 1000);
  sim.LocalKeys("\r", 3000);
  EXPECT_EQ(ConsoleReadLine().str(), "ab");
  EXPECT_EQ(sim.ElapsedMs(), 3000);
}

TEST_F(ConsoleTest, ExtendedKeyReadsAsZeroThenItsScanCode) {
  sim.ExtendedKey(0x3B);  // F1
  sim.LocalKeys("q");
  std::vector<int> read;
  while (ConsoleKeyPressed()) read.push_back(static_cast<std::uint8_t>(ConsoleReadKey()));
  EXPECT_EQ(read, (std::vector<int>{0, 0x3B, 'q'}));
  EXPECT_EQ(RowText(1), "");  // no echo
}

TEST_F(ConsoleTest, KeyPressedDoesNotWaitAndReadKeyDoes) {
  sim.LocalKeys("k", 1500);
  EXPECT_FALSE(ConsoleKeyPressed());
  EXPECT_EQ(sim.ElapsedMs(), 0);
  EXPECT_EQ(ConsoleReadKey(), 'k');
  EXPECT_EQ(sim.ElapsedMs(), 1500);
  EXPECT_FALSE(ConsoleKeyPressed());
}

TEST_F(ConsoleTest, CtrlBreakEndsTheProgramAtTheNextKeyReadOrOutput) {
  struct Case {
    const char* name;
    std::function<void()> op;
  };
  const Case cases[] = {
      {"text output", [] { ConsoleWrite("not shown"); }},
      {"line end", [] { ConsoleWriteLn(); }},
      {"key check", [] { ConsoleKeyPressed(); }},
      {"key read", [] { ConsoleReadKey(); }},
      {"line read", [] { ConsoleReadLine(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot("", false);
    ConsoleWrite("abc");
    sim.LocalKeys("typed ahead");
    sim.BreakAt(0);
    RunResult r = Run(c.op);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 255);
    EXPECT_FALSE(r.runtime_error);
    EXPECT_EQ(RowText(1), "abc^C");
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 2);
    EXPECT_FALSE(ConsoleKeyPressed()) << "the key buffer is emptied";
  }
}

TEST_F(ConsoleTest, CtrlBreakWhileWaitingForAKeyEndsTheProgram) {
  sim.BreakAt(700);
  RunResult r = Run([] { ConsoleReadKey(); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(sim.ElapsedMs(), 700);
  EXPECT_EQ(RowText(1), "^C");
}

TEST_F(ConsoleTest, WithoutCtrlBreakNothingEnds) {
  sim.BreakAt(5000);
  RunResult r = Run([] { ConsoleWrite("fine"); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(RowText(1), "fine");
}

}  // namespace
