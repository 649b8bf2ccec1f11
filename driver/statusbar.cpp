#include "driver/statusbar.h"

#include <string>

#include "driver/text.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/memory.h"

void PutScreenText(std::uint8_t column, std::uint8_t row, std::string_view text, TextAttribute attribute) {
  if (row == 0 || column == 0) return;
  // Where the text would leave the 80x25 screen it is cut: nothing outside
  // the screen's cells is ever written.
  std::size_t offset = (static_cast<std::size_t>(row - 1) * kScreenColumns + (column - 1)) * 2;
  std::uint8_t* screen = ScreenMemory();
  for (char c : text) {
    if (offset + 1 >= kScreenBytes) break;
    screen[offset] = static_cast<std::uint8_t>(c);
    screen[offset + 1] = attribute;
    offset += 2;
  }
  CurrentMachine().ScreenChanged();
}

namespace {

const char* const kMultitaskerTags[] = {"    ", "  DV", "OS/2", " Win"};
const char* const kEmulationTags[] = {"Mono", "Ansi", "Avt0"};

void DrawIdentityLine() {
  const DoorStateRecord& s = DoorState;
  PString<80> line(" ");
  if (!s.DoorTitle.empty()) line += s.DoorTitle;
  if (s.DoorVersion.view() != "0.00") {
    line += " v";
    line += s.DoorVersion;
  }
  if (!s.DoorAuthor.empty()) {
    line += "  by ";
    line += s.DoorAuthor;
  }
  line += "  ";
  line += s.DoorCopyright;
  PutScreenText(1, static_cast<std::uint8_t>(s.StatusRow - 1), PadRight(line, 80), s.StatusColours.TitleLineColour);
}

void DrawBar() {
  const DoorStateRecord& s = DoorState;
  const StatusColourSet& c = s.StatusColours;
  const std::uint8_t row = s.StatusRow;
  PutScreenText(1, row, RepeatText(" ", 80), c.StatusBaseColour);
  Text alias_piece;
  if (TextUpper(s.Alias) != TextUpper(s.RealName)) {
    alias_piece = s.Alias.view().substr(0, 21);
    alias_piece += "  ";
  }
  PutScreenText(2, row, alias_piece, c.AliasColour);
  PutScreenText(static_cast<std::uint8_t>(2 + alias_piece.size()), row, s.RealName.view().substr(0, 21),
                c.RealNameColour);
  PutScreenText(61, row, "KP:      TL: ", c.StatusLabelColour);
  if (s.ShowNode) {
    Text node("Node");
    node += NumberText(s.NodeNumber);
    PutScreenText(static_cast<std::uint8_t>(43 - node.size()), row, node, c.NodeColour);
  }
  if (s.Multitasker < 4) PutScreenText(44, row, kMultitaskerTags[s.Multitasker], c.MultitaskerColour);
  if (s.Emulation < 3) PutScreenText(55, row, kEmulationTags[s.Emulation], c.EmulationColour);
  if (s.BaudRate == 0) {
    PutScreenText(49, row, "Local", c.BaudColour);
  } else {
    Text baud = NumberText(s.BaudRate);
    // A rate too long for the bar is cut at its left end, at column 1.
    int start = 54 - static_cast<int>(baud.size());
    std::string_view shown = baud.view();
    if (start < 1) {
      shown.remove_prefix(static_cast<std::size_t>(1 - start));
      start = 1;
    }
    PutScreenText(static_cast<std::uint8_t>(start), row, shown, c.BaudColour);
  }
}

}  // namespace

void DrawStatusBar() {
  DoorStateRecord& s = DoorState;
  int x = ConsoleWhereX();
  int y = ConsoleWhereY();
  const int row = s.StatusRow;
  if (row == 0) {
    ConsoleWindow(1, 1, 80, 25);
  } else if (row <= 10) {
    ConsoleWindow(1, row + 2, 80, 25);
  } else if (row <= 25) {
    int last = row - s.StatusExtraLines - 1;
    if (last < y) {
      for (int i = 0; i < s.StatusExtraLines; ++i) ConsoleWrite("\n");
      ConsoleWriteLn();
      y -= s.StatusExtraLines + 1;
    }
    ConsoleWindow(1, 1, 80, last);
  }
  ConsoleGotoXY(x, y);
  if (s.StatusRowDrawn != s.StatusRow) {
    if (s.StatusRowDrawn != 0) PutScreenText(1, s.StatusRowDrawn, RepeatText(" ", 80), 7);
    s.StatusRowDrawn = s.StatusRow;
  }
  // A bar above row 25 (which the door never asks for) has no cells to draw in.
  if (row != 0 && row <= 25) {
    if (s.ShowTitleLine && row == 25) DrawIdentityLine();
    DrawBar();
  }
  ConsoleGotoXY(x, y);
}
