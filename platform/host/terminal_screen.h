// The local text screen drawn on the terminal with ncurses: each of the
// 80x25 cells as its CP437 glyph in its PC colours. Only cells that changed
// since the last draw are sent.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/memory.h"

// How a terminal shows PC colours: none (attributes only, as on a
// monochrome adapter), 8 colours with bold for the bright half, or 16.
enum class ColourDepth { kMono, kEight, kSixteen };

// What one attribute byte looks like on the terminal. Colours are curses
// colour numbers; -1 when the depth has none.
struct CellLook {
  short fg = -1, bg = -1;
  bool bold = false, blink = false, reverse = false, underline = false, hidden = false;
  bool operator==(const CellLook&) const = default;
};
CellLook LookOf(std::uint8_t attribute, ColourDepth depth);

// The depth a terminal with that many colours and colour pairs can show:
// 16 takes 128 pairs (16 foregrounds on 8 backgrounds), 8 takes 64, as
// xterm, linux, screen, ansi and rxvt have.
ColourDepth DepthFor(int colours, int pairs);
// The colour pair for curses colours fg on bg at depth: 0 (curses' own
// pair, grey on black) up to 8 x foregrounds - 1.
short ColourPair(short fg, short bg, ColourDepth depth);

// The screen as UTF-8 text: one line per row, trailing blanks and blank
// rows left off, so it can be printed into a shell after the program ends.
std::string ScreenText(const std::uint8_t* cells);

class TerminalScreen {
 public:
  TerminalScreen() = default;
  ~TerminalScreen() { Stop(); }
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Takes over the terminal on fds 0 and 1 as TERM describes it; false if
  // it cannot be used.
  bool Start(bool mono);
  // Draws for a terminal of the given type through out; tty_fd is the
  // terminal itself, for its size and for the bytes a crash handler writes
  // to leave full-screen mode.
  bool Start(bool mono, const char* type, FILE* out, int tty_fd);
  // Gives the terminal back as it was (leaves full-screen mode).
  void Stop();
  bool Active() const { return screen_ != nullptr; }
  // The terminal is the sysop's own (a local run): when TERM cannot show a
  // screen (unset, dumb, unknown here, no cursor addressing), Start(mono)
  // draws for a plain vt100 instead of leaving the sysop blind.
  void SetPlainFallback(bool allowed) { plain_fallback_ = allowed; }
  // Once: what the sysop should be told about the terminal type (the
  // fallback was taken, or not even it could be had); empty otherwise.
  std::string TakeNote();

  // Brings the terminal up to date with cells and puts the cursor at
  // (x, y), 1-based absolute; one refresh at most.
  void Draw(const std::uint8_t* cells, int cursor_x, int cursor_y);
  // The terminal changed size: everything is drawn again at the next Draw.
  void Resized();
  void Beep();

 private:
  void DrawCell(int index, std::uint8_t ch, std::uint8_t attribute);

  struct screen* screen_ = nullptr;
  FILE* out_ = nullptr;
  int tty_fd_ = -1;
  ColourDepth depth_ = ColourDepth::kMono;
  std::array<std::uint8_t, kScreenBytes> shadow_{};
  bool shadow_valid_ = false;
  int cursor_x_ = 0, cursor_y_ = 0;
  bool cursor_shown_ = true;
  bool plain_fallback_ = false;
  bool fallback_noted_ = false;
  std::string note_;
};
