// The text window of the emulated PC as a caller's terminal shows it, in
// the call's emulation: how a local call (the drop file says so) is played
// on a line a BBS handed the door. Only the window goes out (the status bar
// rows are the sysop's), and each draw sends only what changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CallerScreen {
 public:
  static constexpr int kColumns = 80;

  // 1 ANSI, 2 AVATAR; anything else plain ASCII (text, CR, LF, BS, FF).
  void SetEmulation(std::uint8_t emulation);
  // Appends to out what brings the caller's screen to rows top..bottom
  // (1-based) of cells, the PC's 80-column text screen (character, then
  // attribute), with the cursor at the absolute cell (x, y).
  void Draw(const std::uint8_t* cells, int top, int bottom, int x, int y, std::string& out);
  // Draws everything again at the next Draw.
  void Reset() { valid_ = false; }

 private:
  struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 7;
  };
  static std::size_t At(int row, int col) {
    return static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(col);
  }
  Cell& Shown(int row, int col) { return shown_[At(row, col)]; }
  void Clear(std::string& out);
  void MoveTo(int col, int row, std::string& out);
  void SetAttr(std::uint8_t attr, std::string& out);
  void DrawPositioned(const std::vector<Cell>& next, int x, int y, std::string& out);
  void DrawTeletype(const std::vector<Cell>& next, int x, int y, std::string& out);
  void NewLine(std::string& out);
  void Put(const Cell& cell, std::string& out);

  enum class Kind { kAscii, kAnsi, kAvatar };
  Kind kind_ = Kind::kAscii;
  bool valid_ = false;
  int rows_ = 0;
  std::vector<Cell> shown_;  // what the caller's screen holds
  int cx_ = 0, cy_ = 0;      // the caller's cursor; cx_ -1 when not known
  int attr_ = -1;            // the caller's colour; -1 when not known
};
