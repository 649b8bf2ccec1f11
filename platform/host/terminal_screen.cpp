#include "platform/host/terminal_screen.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/cp437.h"
#include "platform/host/terminal_modes.h"
#include "platform/host/wait.h"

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

std::string UnknownType(const char* type) {
  return std::string("terminal type ") + (type != nullptr ? type : "") + " is unknown or cannot place the cursor";
}

// The terminal on fd opened anew, for writes that never wait: O_NONBLOCK
// on fd itself would reach the shell or the BBS, which share its open
// file. -1 when it cannot be had.
int OpenForWritesThatNeverWait(int fd) {
  constexpr int kFlags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int again = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), kFlags);
  if (again < 0) {
    const char* name = ttyname(fd);
    if (name != nullptr) again = open(name, kFlags);
  }
  if (again < 0) return -1;
  struct stat was {};
  struct stat is {};
  if (fstat(fd, &was) != 0 || fstat(again, &is) != 0 || was.st_rdev != is.st_rdev || !isatty(again)) {
    close(again);
    return -1;
  }
  return again;
}

// TERM as the sysop set it, safe to print: control bytes shown as '?', cut.
std::string Printable(const char* type) {
  std::string shown;
  for (const char* p = type; *p != '\0' && shown.size() < 64; ++p)
    shown += static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) == 0x7F ? '?' : *p;
  return shown;
}

}  // namespace

int TerminalRowOf(int pc_row, int rows) {
  if (rows >= kScreenRows) return pc_row;
  if (pc_row == kScreenRows - 1) return rows - 1;  // the status bar
  // Above it what fits from the top, as on any smaller terminal: the
  // identity line is the first to give way.
  return pc_row < rows - 1 ? pc_row : -1;
}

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
  if (screen_) return true;
  if (gone_) return false;  // a terminal that hung up does not come back
  const char* type = type_.empty() ? nullptr : type_.c_str();
  if (plain_fallback_) {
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
  int fd = OpenForWritesThatNeverWait(STDOUT_FILENO);
  int shared_flags = -1;
  if (fd < 0) {
    // Not ours to open again (under su the terminal is another user's):
    // the shared descriptor itself, its flags put back on every way out.
    shared_flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (shared_flags < 0 || fcntl(STDOUT_FILENO, F_SETFL, shared_flags | O_NONBLOCK) != 0) {
      if (note_.empty())
        note_ = std::string("the terminal cannot be written without waiting (") + std::strerror(errno) +
                "); no local screen";
      return false;
    }
    RememberFileFlags(kScreenSlot, STDOUT_FILENO, shared_flags);
    fd = STDOUT_FILENO;
  }
  std::string why;
  if (!StartOn(mono, type, fd, kScreenSlot, why)) {
    if (shared_flags < 0) {
      close(fd);
    } else {
      fcntl(STDOUT_FILENO, F_SETFL, shared_flags);
      ForgetRestore(kScreenSlot);
    }
    return false;
  }
  own_tty_ = shared_flags < 0;
  shared_flags_ = shared_flags;
  redraw_after_stall_ = true;
  return true;
}

std::string TerminalScreen::TakeNote() {
  std::string note;
  note.swap(note_);
  return note;
}

void UseUtf8Locale() {
  static bool done = false;
  if (done) return;
  done = true;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool TerminalScreen::Start(bool mono, const char* type, int tty_fd, std::string& why) {
  return StartOn(mono, type, tty_fd, kRestoreSlots, why);
}

bool TerminalScreen::StartOn(bool mono, const char* type, int tty_fd, RestoreSlot slot, std::string& why) {
  if (screen_) return true;
  UseUtf8Locale();
  // A terminal that cannot place the cursor cannot show a screen.
  if (type == nullptr || *type == '\0' || std::strcmp(type, "dumb") == 0) {
    why = UnknownType(type);
    return false;
  }
  // An unknown type is refused here: newterm leaks what it set up for one.
  int error = 0;
  if (setupterm(type, tty_fd, &error) != OK) {
    why = UnknownType(type);
    return false;
  }
  del_curterm(cur_term);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    why = std::string("no pipe to draw through (") + std::strerror(errno) + ")";
    return false;
  }
  pipe_read_ = p[0];
  fcntl(pipe_read_, F_SETFL, O_NONBLOCK);
  // Curses writes to the pipe blocking and we empty it after every call,
  // so it must hold the most one call can write: a full redraw of 2000
  // cells, each in colours of its own, is under 50 KB.
  if (fcntl(p[1], F_SETPIPE_SZ, kPipeBytes) < kPipeBytes) {
    why = std::string("no pipe large enough to draw through (") + std::strerror(errno) + ")";
    close(p[1]);
    Release();
    return false;
  }
  curses_out_ = fdopen(p[1], "w");
  if (curses_out_ == nullptr) {
    why = std::string("no pipe to draw through (") + std::strerror(errno) + ")";
    close(p[1]);
    Release();
    return false;
  }
  setvbuf(curses_out_, nullptr, _IONBF, 0);
  tty_fd_ = tty_fd;
  gone_ = stalled_ = redraw_due_ = false;
  // The output modes curses counts on, which it sets itself only on a
  // terminal it writes to: no LF to CR LF, tabs not expanded.
  modes_slot_ = slot;
  if (tcgetattr(tty_fd_, &saved_modes_) == 0) {
    modes_saved_ = true;
    if (slot != kRestoreSlots) RememberTermios(slot, tty_fd_, saved_modes_);
    termios tio = saved_modes_;
    tio.c_oflag &= ~static_cast<tcflag_t>(ONLCR | TABDLY);
    tcsetattr(tty_fd_, TCSANOW, &tio);
  }
  // Keys are read by the machine, never through curses: the input side
  // is only there because newterm wants one.
  // No key can stop the door (the terminals are raw), and a stopped door
  // would hold its caller: with SIGTSTP ignored, curses leaves the signal
  // alone rather than setting it twice at every refresh.
  struct sigaction tstp {};
  if (sigaction(SIGTSTP, nullptr, &tstp) == 0 && tstp.sa_handler == SIG_DFL) std::signal(SIGTSTP, SIG_IGN);
  screen_ = newterm(type, curses_out_, curses_out_);
  const char* cup = screen_ != nullptr ? tigetstr("cup") : nullptr;
  if (cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
    why = UnknownType(type);
    Release();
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
  if (!shadow_) shadow_ = std::make_unique<std::uint8_t[]>(kScreenBytes);
  shadow_valid_ = false;
  cursor_shown_ = true;
  // Until curses has once come back from endwin, it takes itself for a
  // low-level terminfo program and flushes after every cursor move, so a
  // refresh would be several writes. It goes there and back once now: the
  // terminal keeps the first refresh (newterm's set-up, a cleared screen),
  // and the leaving and the coming back, which send the set-up again, are
  // dropped.
  refresh();
  TakeCursesOutput();
  const std::size_t set_up = pending_.size();
  endwin();
  refresh();
  TakeCursesOutput();
  pending_.resize(set_up);
  // Curses takes the size from the terminal it writes to, a pipe here.
  Resized();
  TakeCursesOutput();
  WritePending(0);
  return true;
}

void TerminalScreen::Stop(const std::uint8_t* cells, int wait_ms) {
  if (!screen_) return;
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  RememberScreenReset(tty_fd_, "", 0);
  TakeCursesOutput();
  WritePending(wait_ms);
  const bool taken = !gone_ && pending_.empty();
  RestoreModes();
  if (taken && cells != nullptr) {
    pending_ = ScreenText(cells);
    WritePending(wait_ms);
  }
  Release();
}

void TerminalScreen::RestoreModes() {
  if (!modes_saved_) return;
  tcsetattr(tty_fd_, TCSANOW, &saved_modes_);
  modes_saved_ = false;
}

void TerminalScreen::Release() {
  if (screen_) {
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }
  if (tty_fd_ >= 0) RememberScreenReset(tty_fd_, "", 0);
  if (curses_out_ != nullptr) std::fclose(curses_out_);
  curses_out_ = nullptr;
  if (pipe_read_ >= 0) close(pipe_read_);
  pipe_read_ = -1;
  RestoreModes();
  if (shared_flags_ >= 0) fcntl(tty_fd_, F_SETFL, shared_flags_);
  shared_flags_ = -1;
  if (modes_slot_ != kRestoreSlots) ForgetRestore(modes_slot_);
  modes_slot_ = kRestoreSlots;
  pending_.clear();
  pipe_unsure_ = false;
  tty_slot_ = pipe_slot_ = Wait::kMaxFds;
  if (own_tty_ && tty_fd_ >= 0) close(tty_fd_);
  own_tty_ = false;
  tty_fd_ = -1;
  redraw_after_stall_ = stalled_ = redraw_due_ = false;
}

void TerminalScreen::TakeCursesOutput() {
  if (curses_out_ == nullptr) return;
  std::fflush(curses_out_);
  if (pending_.empty()) stalled_since_ms_ = MonotonicMs();
  char buf[16384];
  for (;;) {
    const ssize_t n = read(pipe_read_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
      // Less than asked for: the pipe is empty now, no need to ask again.
      if (static_cast<std::size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // empty (EAGAIN)
  }
  pipe_unsure_ = false;
}

void TerminalScreen::SendDrawn() {
  // Straight from the pipe to the terminal, one call where a read and a
  // write were two. A splice that moved bytes cannot tell whether the
  // terminal took them all; the next poll watches the pipe to know, and in
  // the normal case finds it empty at no cost. Anything else (bytes still
  // waiting, a full terminal, a kernel that cannot splice to a terminal)
  // goes the way of a read and a write.
  if (splice_ok_ && pending_.empty() && !pipe_unsure_) {
    const ssize_t n = splice(pipe_read_, nullptr, tty_fd_, nullptr, kPipeBytes, SPLICE_F_NONBLOCK);
    if (n > 0) {
      pipe_unsure_ = true;
      pipe_slot_ = Wait::kMaxFds;  // a poll that ran before says nothing of these bytes
      return;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) splice_ok_ = false;
  }
  TakeCursesOutput();
  WritePending(0);
}

void TerminalScreen::WritePending(int wait_ms) {
  if (tty_fd_ < 0 || gone_) return;
  // A terminal that takes its bytes slowly but steadily gets them all, up
  // to a bound.
  const std::int64_t start = MonotonicMs();
  std::int64_t last_taken = start;
  std::size_t taken = 0;
  const WriteResult result =
      WriteWithDeadline(tty_fd_, pending_.data(), pending_.size(), [&](std::size_t written, bool) {
        const std::int64_t now = MonotonicMs();
        if (written > taken) last_taken = stalled_since_ms_ = now;  // it took some before this stall
        taken = written;
        return std::min(last_taken + wait_ms, start + 10 * std::int64_t{wait_ms}) - now;
      });
  if (result.written > taken) stalled_since_ms_ = MonotonicMs();
  if (result.gone) gone_ = true;  // EIO: the terminal hung up
  pending_.erase(0, result.written);
}

void TerminalScreen::Pump() {
  if (tty_fd_ < 0) return;
  WritePending(0);
  if (gone_) {
    Release();
    return;
  }
  // A terminal that stopped reading for a while (Ctrl-S, a stalled
  // connection) gets the whole screen again once it reads on.
  if (redraw_after_stall_ && StalledMs() >= kStallMs) stalled_ = true;
  if (stalled_ && pending_.empty()) {
    stalled_ = false;
    redraw_due_ = true;
  }
}

void TerminalScreen::Service(short revents) {
  Pump();
  // Hung up, though no write told so yet: nothing is taken there any more.
  if (Pending() && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    gone_ = true;
    Release();
  }
}

void TerminalScreen::AddPollFds(Wait& wait, short tty_events) {
  tty_slot_ = pipe_slot_ = Wait::kMaxFds;
  if (tty_fd_ < 0) return;
  const auto events = static_cast<short>(tty_events | (pending_.empty() ? 0 : POLLOUT));
  if (events != 0) tty_slot_ = wait.Add(tty_fd_, events);
  if (pipe_unsure_) pipe_slot_ = wait.Add(pipe_read_, POLLIN);
}

bool TerminalScreen::AfterPoll(const Wait& wait) {
  if (tty_fd_ < 0) return false;
  const short tty = wait.Revents(tty_slot_), pipe = wait.Revents(pipe_slot_);
  // The pipe polled and not readable: the terminal took the whole screen.
  if (pipe_slot_ != Wait::kMaxFds && pipe == 0) pipe_unsure_ = false;
  tty_slot_ = pipe_slot_ = Wait::kMaxFds;
  if (tty == 0 && pipe == 0) return false;
  if (pipe != 0) TakeCursesOutput();
  Service(tty);
  return true;
}

std::int64_t TerminalScreen::StalledMs() const { return pending_.empty() ? 0 : MonotonicMs() - stalled_since_ms_; }

void TerminalScreen::Resized() {
  if (!screen_) return;
  winsize ws{};
  if (ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);
  shadow_valid_ = false;
}

void TerminalScreen::DrawCell(int index, std::uint8_t ch, std::uint8_t attribute) {
  const int y = TerminalRowOf(index / kScreenColumns, LINES), x = index % kScreenColumns;
  if (y < 0 || x >= COLS) return;  // a terminal smaller than the PC screen shows what fits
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

bool TerminalScreen::Draw(const std::uint8_t* cells, int cursor_x, int cursor_y) {
  // Drawn again before a poll told whether the last screen was all taken:
  // what is left of it goes first, so the pipe never holds more than one.
  if (pipe_unsure_) TakeCursesOutput();
  Pump();
  if (!screen_) return true;
  if (Pending()) return false;  // the newest screen goes once the terminal is ready
  if (redraw_due_) {
    redraw_due_ = false;
    clearok(curscr, TRUE);
    shadow_valid_ = false;
  }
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
  if (!changed && cursor_x == cursor_x_ && cursor_y == cursor_y_) return true;
  cursor_x_ = cursor_x;
  cursor_y_ = cursor_y;
  const int row = cursor_y >= 1 && cursor_y <= kScreenRows ? TerminalRowOf(cursor_y - 1, LINES) : -1;
  const bool shown = cursor_x >= 1 && cursor_x <= kScreenColumns && cursor_x <= COLS && row >= 0;
  if (shown != cursor_shown_) curs_set(shown ? 1 : 0);
  cursor_shown_ = shown;
  if (shown) move(row, cursor_x - 1);
  refresh();
  SendDrawn();
  return true;
}

void TerminalScreen::Beep() {
  if (!screen_) return;
  beep();
  TakeCursesOutput();
  WritePending(0);
}
