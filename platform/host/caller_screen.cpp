#include "platform/host/caller_screen.h"

#include <algorithm>

namespace {

// PC colour numbers to ANSI's.
constexpr char kAnsiColour[] = "04261537";

bool Blank(std::uint8_t ch) { return ch == ' ' || ch == 0; }

// A control byte in a cell would act on the caller's terminal: it shows
// as a blank.
std::uint8_t Printable(std::uint8_t ch) { return ch < 32 ? ' ' : ch; }

}  // namespace

void CallerScreen::SetEmulation(std::uint8_t emulation) {
  const Kind kind = emulation == 1 ? Kind::kAnsi : emulation == 2 ? Kind::kAvatar : Kind::kAscii;
  if (kind != kind_) valid_ = false;
  kind_ = kind;
}

void CallerScreen::Clear(std::string& out) {
  switch (kind_) {
    case Kind::kAnsi:
      out += "\x1b[0m\x1b[2J\x1b[H";
      attr_ = 7;
      break;
    case Kind::kAvatar:
      out += '\x0c';
      attr_ = -1;  // AVATAR's clear sets a colour of its own
      break;
    case Kind::kAscii:
      out += '\x0c';
      break;
  }
  std::fill(shown_.begin(), shown_.end(), Cell{});
  cx_ = cy_ = 0;
}

void CallerScreen::MoveTo(int col, int row, std::string& out) {
  if (col == cx_ && row == cy_) return;
  if (kind_ == Kind::kAnsi) {
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  } else {
    out += '\x16';
    out += '\x08';
    out += static_cast<char>(row + 1);
    out += static_cast<char>(col + 1);
  }
  cx_ = col;
  cy_ = row;
}

void CallerScreen::SetAttr(std::uint8_t attr, std::string& out) {
  if (attr == attr_) return;
  const int fore = attr & 0x0F, back = (attr >> 4) & 7;
  const bool blink = (attr & 0x80) != 0;
  if (kind_ == Kind::kAnsi) {
    out += "\x1b[0;";
    if (fore >= 8) out += "1;";
    out += '3';
    out += kAnsiColour[fore & 7];
    out += ";4";
    out += kAnsiColour[back];
    if (blink) out += ";5";
    out += 'm';
  } else {
    out += '\x16';
    out += '\x01';
    out += static_cast<char>(attr & 0x7F);
    if (blink) {
      out += '\x16';
      out += '\x02';
    }
  }
  attr_ = attr;
}

void CallerScreen::Draw(const std::uint8_t* cells, int top, int bottom, int x, int y, std::string& out) {
  top = std::clamp(top, 1, 25);
  bottom = std::clamp(bottom, top, 25);
  const int rows = bottom - top + 1;
  if (rows != rows_) {
    rows_ = rows;
    shown_.assign(At(rows, 0), Cell{});
    valid_ = false;
  }
  std::vector<Cell> next(shown_.size());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const std::uint8_t* cell = cells + ((top - 1 + r) * kColumns + c) * 2;
      next[At(r, c)] = {Printable(cell[0]), cell[1]};
    }
  if (!valid_) {
    Clear(out);
    valid_ = true;
  }
  // The cursor within the window, at its edge when outside it.
  const int cx = std::clamp(x - 1, 0, kColumns - 1), cy = std::clamp(y - top, 0, rows - 1);
  if (kind_ == Kind::kAscii) {
    DrawTeletype(next, cx, cy, out);
  } else {
    DrawPositioned(next, cx, cy, out);
  }
}

void CallerScreen::DrawPositioned(const std::vector<Cell>& next, int x, int y, std::string& out) {
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const Cell& want = next[At(r, c)];
      Cell& have = Shown(r, c);
      // Blanks look alike in any foreground.
      const bool same = Blank(want.ch) && Blank(have.ch) ? (want.attr & 0x70) == (have.attr & 0x70)
                                                         : want.ch == have.ch && want.attr == have.attr;
      if (same) continue;
      // A few cells on along the row cost less written again than skipped.
      if (r == cy_ && cx_ >= 0 && c > cx_ && c - cx_ <= 4) {
        bool plain = true;
        for (int k = cx_; k < c && plain; ++k) {
          const Cell& between = Shown(r, k);
          plain = Blank(between.ch) ? attr_ >= 0 && (between.attr & 0x70) == (attr_ & 0x70) : between.attr == attr_;
        }
        if (plain)
          for (; cx_ < c; ++cx_) out += static_cast<char>(Shown(r, cx_).ch);
      }
      MoveTo(c, r, out);
      SetAttr(want.attr, out);
      out += static_cast<char>(want.ch);
      have = want;
      // At the right edge terminals differ: where the cursor is next is not known.
      cx_ = c + 1 < kColumns ? c + 1 : -1;
    }
  MoveTo(x, y, out);
}

void CallerScreen::NewLine(std::string& out) {
  out += "\r\n";
  cx_ = 0;
  if (cy_ + 1 < rows_) {
    ++cy_;
    return;
  }
  // The caller's screen scrolls.
  std::move(shown_.begin() + kColumns, shown_.end(), shown_.begin());
  std::fill(shown_.end() - kColumns, shown_.end(), Cell{});
}

void CallerScreen::Put(const Cell& cell, std::string& out) {
  out += static_cast<char>(cell.ch);
  Shown(cy_, cx_) = cell;
  ++cx_;
}

// Plain text has no way up or to a column: what changed is written from
// the caller's cursor on, with line ends that scroll the caller's screen
// as the window scrolled; a change above that is none of those clears the
// screen and writes it again.
void CallerScreen::DrawTeletype(const std::vector<Cell>& next, int x, int y, std::string& out) {
  // Whether the first upto cells of a row to be are what a shown row holds.
  const auto same_row = [&](int next_row, int shown_row, int upto) {
    for (int c = 0; c < upto; ++c) {
      const std::uint8_t a = next[At(next_row, c)].ch, b = Shown(shown_row, c).ch;
      if (a != b && !(Blank(a) && Blank(b))) return false;
    }
    return true;
  };
  const auto length = [](const std::vector<Cell>& cells, int r) {
    int n = kColumns;
    while (n > 0 && Blank(cells[At(r, n - 1)].ch)) --n;
    return n;
  };
  if (cx_ < 0) {
    out += '\r';
    cx_ = 0;
  }
  // How far the window scrolled since the caller's screen was drawn: the
  // least that keeps the rows above the caller's cursor as they are.
  int scroll = 0;
  for (; scroll <= cy_; ++scroll) {
    bool kept = true;
    for (int r = 0; r + scroll < cy_ && kept; ++r) kept = same_row(r, r + scroll, kColumns);
    if (kept) break;
  }
  int first = cy_ - scroll, last = rows_ - 1;
  if (scroll == cy_ && cy_ > 0) {
    // Nothing above stays: a clear, then the window from its top.
    Clear(out);
    first = scroll = 0;
  }
  if (scroll == 0) {
    // No scroll: down to the last row that changed, or the cursor's.
    last = y;
    for (int r = rows_ - 1; r > last; --r)
      if (!same_row(r, r, kColumns)) {
        last = r;
        break;
      }
  }
  for (int r = first; r <= last; ++r) {
    if (r > first) NewLine(out);
    const int have = length(shown_, cy_), want = length(next, r);
    int from = 0;
    if (r == first && cx_ > 0 && same_row(r, cy_, cx_)) {
      from = cx_;
    } else if (cx_ != 0) {
      out += '\r';
      cx_ = 0;
    }
    const int upto = std::max({want, have, r == last ? x : 0});
    for (int c = from; c < upto; ++c) Put(next[At(r, c)], out);
    if (r == last && cx_ > x) {
      // Back to the cursor's column: backspaces, or the line again.
      if (cx_ - x <= x + 1) {
        out.append(static_cast<std::size_t>(cx_ - x), '\b');
        cx_ = x;
      } else {
        out += '\r';
        cx_ = 0;
        for (int c = 0; c < x; ++c) Put(next[At(r, c)], out);
      }
    }
  }
}
