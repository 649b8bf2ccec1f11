// The local console: an 80x25 text screen with a window, a cursor and a
// current attribute, written into the text video memory, and the local
// keyboard with its Ctrl-Break watch. Shared by both back ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

// Current text attribute, read and written directly.
extern std::uint8_t ConsoleAttr;

void ConsoleSetFore(std::uint8_t colour);
void ConsoleSetBack(std::uint8_t colour);
void ConsoleWindow(int x1, int y1, int x2, int y2);
void ConsoleGotoXY(int x, int y);
int ConsoleWhereX();
int ConsoleWhereY();
void ConsoleClear();
void ConsoleClearEol();
void ConsoleWrite(std::string_view text);
void ConsoleWriteLn();
Text ConsoleReadLine();
bool ConsoleKeyPressed();
char ConsoleReadKey();

// The window in absolute cells, for the status bar and tests.
struct ConsoleWindowRect {
  int x1, y1, x2, y2;
};
ConsoleWindowRect ConsoleCurrentWindow();

// Back to the power-on state: full-screen window, cursor home, attribute 7,
// empty key buffer. Part of platform start-up.
void ConsoleReset();
