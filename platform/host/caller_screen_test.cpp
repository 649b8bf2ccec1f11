#include "platform/host/caller_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Text at a cell of an 80x25 PC screen, in one colour.
struct Text {
  int x, y;
  std::string text;
  std::uint8_t attr = 7;
};

// One draw: the screen as these texts make it (on blanks of colour 7),
// the window's rows and the cursor.
struct Frame {
  std::vector<Text> texts;
  int top = 1, bottom = 24;
  int x = 1, y = 1;
};

std::array<std::uint8_t, 80 * 25 * 2> Cells(const Frame& f) {
  std::array<std::uint8_t, 80 * 25 * 2> cells{};
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 7;
  }
  for (const Text& t : f.texts)
    for (std::size_t i = 0; i < t.text.size(); ++i) {
      const std::size_t at = static_cast<std::size_t>((t.y - 1) * 80 + t.x - 1) + i;
      cells[at * 2] = static_cast<std::uint8_t>(t.text[i]);
      cells[at * 2 + 1] = t.attr;
    }
  return cells;
}

// What the caller gets for the last of the frames, drawn one after another.
TEST(CallerScreen, EachEmulationSendsWhatChanged) {
  const struct {
    const char* name;
    std::uint8_t emulation;
    std::vector<Frame> frames;
    std::string sent;  // for the last frame
  } cases[] = {
      {"ANSI: a clear, then the text", 1, {{{{1, 1, "Hi"}}, 1, 24, 3, 1}}, "\x1b[0m\x1b[2J\x1b[HHi"},
      {"ANSI: a colour and a place",
       1,
       {{{{5, 3, "A", 0x1F}}, 1, 24, 6, 3}},
       "\x1b[0m\x1b[2J\x1b[H\x1b[3;5H\x1b[0;1;37;44mA"},
      {"ANSI: blinking red on blue", 1, {{{{1, 1, "B", 0x94}}, 1, 24, 2, 1}}, "\x1b[0m\x1b[2J\x1b[H\x1b[0;31;44;5mB"},
      {"ANSI: only the changed cell",
       1,
       {{{{1, 1, "Yes"}}, 1, 24, 4, 1}, {{{1, 1, "Yea"}}, 1, 24, 4, 1}},
       "\x1b[1;3Ha"},
      {"ANSI: the cursor alone", 1, {{{{1, 1, "Q"}}, 1, 24, 2, 1}, {{{1, 1, "Q"}}, 1, 24, 10, 5}}, "\x1b[5;10H"},
      {"ANSI: the status bar rows are not the caller's",
       1,
       {{{{1, 1, "Q"}, {1, 25, "Jane Doe  Time left"}}, 1, 24, 2, 1}},
       "\x1b[0m\x1b[2J\x1b[HQ"},
      {"ANSI: a control byte in a cell is a blank",
       1,
       {{{{1, 1,
           "a\x1b"
           "b"}},
         1,
         24,
         4,
         1}},
       "\x1b[0m\x1b[2J\x1b[Ha b"},
      {"ANSI: a blank run too long to write again",
       1,
       {{{{1, 1, "a      b"}}, 1, 24, 9, 1}},
       "\x1b[0m\x1b[2J\x1b[Ha\x1b[1;8Hb"},
      {"ANSI: nothing changed, nothing sent", 1, {{{{1, 1, "Q"}}, 1, 24, 2, 1}, {{{1, 1, "Q"}}, 1, 24, 2, 1}}, ""},
      {"AVATAR: a clear, a place and a colour",
       2,
       {{{{5, 3, "A", 0x1F}}, 1, 24, 6, 3}},
       std::string("\x0c\x16\x08\x03\x05\x16\x01\x1f"
                   "A",
                   9)},
      {"AVATAR: blink",
       2,
       {{{{1, 1, "B", 0x94}}, 1, 24, 2, 1}},
       "\x0c\x16\x01\x14\x16\x02"
       "B"},
      {"ASCII: text, no codes", 0, {{{{1, 1, "Hello"}}, 1, 24, 6, 1}}, "\x0cHello"},
      {"ASCII: text goes on where it stopped",
       0,
       {{{{1, 1, "Hello"}}, 1, 24, 6, 1}, {{{1, 1, "Hello there"}, {1, 2, "World"}}, 1, 24, 6, 2}},
       " there\r\nWorld"},
      {"ASCII: the window scrolled",
       0,
       {{{{1, 1, "a"}, {1, 2, "b"}, {1, 3, "c"}}, 1, 3, 2, 3}, {{{1, 1, "b"}, {1, 2, "c"}, {1, 3, "d"}}, 1, 3, 2, 3}},
       "\r\nd"},
      {"ASCII: a clear", 0, {{{{1, 1, "a"}, {1, 2, "b"}}, 1, 24, 2, 2}, {{{1, 1, "X"}}, 1, 24, 2, 1}}, "\x0cX"},
      {"ASCII: a clear, the cursor lower",
       0,
       {{{{1, 1, "a"}, {1, 2, "b"}}, 1, 24, 2, 2}, {{{1, 1, "X"}}, 1, 24, 3, 2}},
       "\x0cX\r\n  "},
      {"ASCII: a line written over",
       0,
       {{{{1, 1, "Name: Bobby"}}, 1, 24, 12, 1}, {{{1, 1, "Name: Bo"}}, 1, 24, 9, 1}},
       "\rName: Bo   \b\b\b"},
      {"other emulations are plain text", 7, {{{{1, 1, "Hi", 0x1F}}, 1, 24, 3, 1}}, "\x0cHi"},
  };
  for (const auto& c : cases) {
    CallerScreen screen;
    screen.SetEmulation(c.emulation);
    std::string sent;
    for (const Frame& f : c.frames) {
      sent.clear();
      const auto cells = Cells(f);
      screen.Draw(cells.data(), f.top, f.bottom, f.x, f.y, sent);
    }
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

}  // namespace
