#include "platform/host/terminal_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/cp437.h"
#include "platform/host/terminal_modes.h"

namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in
// curses numbers, whose order is black, red, green, yellow, blue, ...
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// What a local run falls back to: the plainest description that places the
// cursor, there with ncurses-base on every system.
constexpr const char* kPlainType = "vt100";

enum class TypeFit { kUsable, kUnset, kUnknown, kNoCursor };

// Whether curses can draw a screen for a terminal of that type.
TypeFit FitOf(const char* type, int fd) {
  if (type == nullptr || *type == '\0') return TypeFit::kUnset;
  if (std::strcmp(type, "dumb") == 0) return TypeFit::kNoCursor;
  int error = 0;
  if (setupterm(type, fd, &error) != OK) return TypeFit::kUnknown;
  const char* cup = tigetstr("cup");
  const bool places = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  del_curterm(cur_term);
  return places ? TypeFit::kUsable : TypeFit::kNoCursor;
}

// TERM as the sysop set it, safe to print: control bytes shown as '?', cut.
std::string Printable(const char* type) {
  std::string shown;
  for (const char* p = type; *p != '\0' && shown.size() < 64; ++p)
    shown += static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) == 0x7F ? '?' : *p;
  return shown;
}

}  // namespace

ColourDepth DepthFor(int colours, int pairs) {
  if (colours >= 16 && pairs >= 16 * 8) return ColourDepth::kSixteen;
  if (colours >= 8 && pairs >= 8 * 8) return ColourDepth::kEight;
  return ColourDepth::kMono;
}

short ColourPair(short fg, short bg, ColourDepth depth) {
  const int fores = depth == ColourDepth::kSixteen ? 16 : 8;
  const int index = bg * fores + fg;
  // Pair 0 cannot be changed and is grey on black; black on black, which
  // would be 0, takes grey on black's number instead. So every pair the
  // terminal has is used, and 8 colours fit in 64.
  constexpr int kGreyOnBlack = COLOR_WHITE;
  if (index == kGreyOnBlack) return 0;
  if (index == 0) return kGreyOnBlack;
  return static_cast<short>(index);
}

CellLook LookOf(std::uint8_t attribute, ColourDepth depth) {
  CellLook look;
  const int fore = attribute & 0x07;
  const int back = (attribute >> 4) & 0x07;
  const bool bright = (attribute & 0x08) != 0;
  look.blink = (attribute & 0x80) != 0;
  switch (depth) {
    case ColourDepth::kMono:
      // The monochrome adapter: 70h is reverse video, foreground 1 on black
      // underlined, black on black invisible, everything else normal.
      look.bold = bright;
      if (back == 7 && fore == 0) {
        look.reverse = true;
      } else if (back == 0 && fore == 0) {
        look.hidden = true;
      } else if (back == 0 && fore == 1) {
        look.underline = true;
      }
      break;
    case ColourDepth::kEight:
      look.fg = kPcToCurses[static_cast<std::size_t>(fore)];
      look.bg = kPcToCurses[static_cast<std::size_t>(back)];
      look.bold = bright;
      break;
    case ColourDepth::kSixteen:
      look.fg = static_cast<short>(kPcToCurses[static_cast<std::size_t>(fore)] + (bright ? 8 : 0));
      look.bg = kPcToCurses[static_cast<std::size_t>(back)];
      break;
  }
  return look;
}

std::string ScreenText(const std::uint8_t* cells) {
  auto blank = [](std::uint8_t ch) { return ch == 0 || ch == ' ' || ch == 0xFF; };
  std::string text, blank_rows;
  for (int y = 0; y < kScreenRows; ++y) {
    const std::uint8_t* row = cells + y * kScreenColumns * 2;
    int end = kScreenColumns;
    while (end > 0 && blank(row[(end - 1) * 2])) --end;
    if (end == 0) {
      blank_rows += '\n';  // kept only if a row with text follows
      continue;
    }
    text += blank_rows;
    blank_rows.clear();
    for (int x = 0; x < end; ++x) text += Cp437ToUtf8(row[x * 2]);
    text += '\n';
  }
  return text;
}

bool TerminalScreen::Start(bool mono) {
  const char* type = std::getenv("TERM");
  if (plain_fallback_ && !screen_) {
    const TypeFit fit = FitOf(type, STDOUT_FILENO);
    if (fit != TypeFit::kUsable) {
      std::string why = fit == TypeFit::kUnset ? std::string("TERM is not set") : "TERM=" + Printable(type);
      if (fit == TypeFit::kUnknown) why += " is not in the terminal database";
      if (fit == TypeFit::kNoCursor) why += " cannot place the cursor";
      const bool plain = FitOf(kPlainType, STDOUT_FILENO) == TypeFit::kUsable;
      if (!fallback_noted_)
        note_ = why + (plain ? std::string("; the local screen is drawn for a plain ") + kPlainType + " terminal"
                             : std::string(" and no ") + kPlainType + " description is installed; no local screen");
      fallback_noted_ = true;
      if (!plain) return false;
      type = kPlainType;
    }
  }
  return Start(mono, type, stdout, STDOUT_FILENO);
}

std::string TerminalScreen::TakeNote() {
  std::string note;
  note.swap(note_);
  return note;
}

bool TerminalScreen::Start(bool mono, const char* type, FILE* out, int tty_fd) {
  if (screen_) return true;
  // A terminal that cannot place the cursor cannot show a screen.
  if (type == nullptr || *type == '\0' || std::strcmp(type, "dumb") == 0) return false;
  // An unknown type is refused here: newterm leaks what it set up for one.
  int error = 0;
  if (setupterm(type, tty_fd, &error) != OK) return false;
  del_curterm(cur_term);
  // Keys are read by the machine, never through curses: the input side
  // is only there because newterm wants one.
  screen_ = newterm(type, out, out == stdout ? stdin : out);
  if (!screen_) return false;
  out_ = out;
  tty_fd_ = tty_fd;
  const char* cup = tigetstr("cup");
  if (cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
    Stop();
    return false;
  }
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // Keys typed meanwhile must not cut a refresh short: the machine draws
  // only when cells changed, so the rest would wait for the next change.
  typeahead(-1);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  depth_ = ColourDepth::kMono;
  if (!mono && has_colors() && start_color() == OK) {
    // Pair 0 is drawn with explicit grey on black, never the terminal's
    // own default colours, which may be anything.
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    depth_ = DepthFor(COLORS, COLOR_PAIRS);
    const short fores = depth_ == ColourDepth::kSixteen ? 16 : 8;
    // Highest pair first, so curses sizes its table of pairs once: growing
    // it while black on black is set loses track of a pair (a leak).
    // ColourPair maps a pair number back to its place in the table too.
    if (depth_ != ColourDepth::kMono)
      for (short pair = static_cast<short>(8 * fores - 1); pair > 0; --pair) {
        const short index = ColourPair(static_cast<short>(pair % fores), static_cast<short>(pair / fores), depth_);
        init_pair(pair, static_cast<short>(index % fores), static_cast<short>(index / fores));
      }
  }
  // What a crash handler writes to leave full-screen mode: the terminal's
  // own strings where it has them.
  std::string reset;
  for (const char* cap : {"sgr0", "cnorm", "rmcup"}) {
    const char* s = tigetstr(cap);
    if (s != nullptr && s != reinterpret_cast<const char*>(-1)) reset += s;
  }
  if (reset.empty()) reset = "\033[0m";
  reset += "\r\n";
  RememberScreenReset(tty_fd_, reset.data(), reset.size());
  shadow_valid_ = false;
  cursor_shown_ = true;
  return true;
}

void TerminalScreen::Stop() {
  if (!screen_) return;
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  RememberScreenReset(tty_fd_, "", 0);
  std::fflush(out_);
}

void TerminalScreen::Resized() {
  if (!screen_) return;
  winsize ws{};
  if (ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);
  shadow_valid_ = false;
}

void TerminalScreen::DrawCell(int index, std::uint8_t ch, std::uint8_t attribute) {
  const int y = index / kScreenColumns, x = index % kScreenColumns;
  if (y >= LINES || x >= COLS) return;  // a terminal smaller than the PC screen shows what fits
  const CellLook look = LookOf(attribute, depth_);
  attr_t a = A_NORMAL;
  if (look.bold) a |= A_BOLD;
  if (look.blink) a |= A_BLINK;
  if (look.reverse) a |= A_REVERSE;
  if (look.underline) a |= A_UNDERLINE;
  const short pair = look.fg >= 0 ? ColourPair(look.fg, look.bg, depth_) : 0;
  wchar_t text[2] = {static_cast<wchar_t>(look.hidden ? U' ' : kCp437ToUnicode[ch]), 0};
  cchar_t cell;
  setcchar(&cell, text, a, pair, nullptr);
  // The bottom-right cell reports an error (the cursor cannot move on) but
  // is drawn all the same.
  mvadd_wch(y, x, &cell);
}

void TerminalScreen::Draw(const std::uint8_t* cells, int cursor_x, int cursor_y) {
  if (!screen_) return;
  bool changed = false;
  for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * 2;
    if (shadow_valid_ && shadow_[at] == cells[at] && shadow_[at + 1] == cells[at + 1]) continue;
    DrawCell(i, cells[at], cells[at + 1]);
    shadow_[at] = cells[at];
    shadow_[at + 1] = cells[at + 1];
    changed = true;
  }
  shadow_valid_ = true;
  if (!changed && cursor_x == cursor_x_ && cursor_y == cursor_y_) return;
  cursor_x_ = cursor_x;
  cursor_y_ = cursor_y;
  const bool shown = cursor_x >= 1 && cursor_x <= kScreenColumns && cursor_y >= 1 && cursor_y <= kScreenRows &&
                     cursor_y <= LINES && cursor_x <= COLS;
  if (shown != cursor_shown_) curs_set(shown ? 1 : 0);
  cursor_shown_ = shown;
  if (shown) move(cursor_y - 1, cursor_x - 1);
  refresh();
}

void TerminalScreen::Beep() {
  if (screen_) beep();
}
