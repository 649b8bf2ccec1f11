// The local text screen drawn on a terminal with ncurses: each of the
// 80x25 cells as its CP437 glyph in its PC colours. Only cells that changed
// since the last draw are sent. The program must never wait for the
// terminal: ncurses writes blocking (and spins on EAGAIN), so it draws into
// a pipe of ours, and what it drew goes on to the terminal (spliced there,
// or read and written) without waiting. The next screen is drawn only once
// the terminal has taken the last one: screens in between are skipped,
// never queued.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <termios.h>

#include "platform/host/terminal_modes.h"
#include "platform/host/wait.h"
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

// The terminal row (0-based) that shows PC row pc_row (0-based) on a
// terminal of that many rows; -1 when it has no room for it. With fewer
// than 25 rows the status bar stays on the bottom row: the identity line
// above it gives way first, then the window's bottom rows.
int TerminalRowOf(int pc_row, int rows);

// The screen as UTF-8 text: one line per row, trailing blanks and blank
// rows left off, so it can be printed into a shell after the program ends.
std::string ScreenText(const std::uint8_t* cells);

// The screens show CP437 as Unicode, which needs a UTF-8 locale: the
// environment's, else C.UTF-8, which is nearly always there. Once, before
// the first screen or key decoder that depends on it; a door server's call
// nobody watches never loads a locale, whose tables would be pages of
// every node.
void UseUtf8Locale();

class TerminalScreen {
 public:
  // A terminal that has taken nothing for this long is stalled (its owner
  // may let it go; the local screen draws everything again once it reads).
  static constexpr int kStallMs = 2000;
  // A pipe for one screen's worth of curses output at the very least.
  static constexpr int kPipeBytes = 256 * 1024;
  // How long the last bytes (leaving full-screen mode, the last screen as
  // text) may wait for a terminal that takes nothing.
  static constexpr int kCloseWaitMs = 200;

  TerminalScreen() = default;
  ~TerminalScreen() { Stop(nullptr, 0); }
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Takes over the terminal on fds 0 and 1 as TERM describes it, written
  // through a descriptor of its own (or, when it cannot be opened again,
  // fd 1 made non-blocking until Stop); false if it cannot be used.
  bool Start(bool mono);
  // Draws for a terminal of the given type on tty_fd, a non-blocking
  // descriptor of the terminal that its opener keeps and closes. False,
  // with why saying what is wrong, when it cannot be used; nothing is left
  // changed.
  bool Start(bool mono, const char* type, int tty_fd, std::string& why);
  // Gives the terminal back as it was (leaves full-screen mode), waiting
  // up to wait_ms for a terminal that takes nothing; cells, when not null,
  // are left in view there as text.
  void Stop(const std::uint8_t* cells = nullptr, int wait_ms = kCloseWaitMs);
  bool Active() const { return screen_ != nullptr; }
  // The terminal is the sysop's own (a local run): when TERM cannot show a
  // screen (unset, dumb, unknown here, no cursor addressing), Start(mono)
  // draws for a plain vt100 instead of leaving the sysop blind.
  void SetPlainFallback(bool allowed) { plain_fallback_ = allowed; }
  // The terminal's type for Start(mono): TERM's; empty when it has none.
  void SetType(std::string type) { type_ = std::move(type); }
  // Once: what the sysop should be told about the terminal type (the
  // fallback was taken, or not even it could be had); empty otherwise.
  std::string TakeNote();

  // Brings the terminal up to date with cells and puts the cursor at
  // (x, y), 1-based absolute; one refresh at most. False when the terminal
  // has not yet taken the last screen: nothing is drawn and the screen
  // stays due.
  bool Draw(const std::uint8_t* cells, int cursor_x, int cursor_y);
  // The terminal changed size: everything is drawn again at the next Draw.
  void Resized();
  void Beep();

  // Writes what the terminal has not taken yet, without waiting.
  void Pump();
  // For the machine's poll: the terminal, for tty_events (its owner's)
  // and POLLOUT while bytes wait for it, and the pipe while it may still
  // hold some of the last screen.
  void AddPollFds(Wait& wait, short tty_events = 0);
  // What that poll found on the terminal; 0 when it was not in it.
  short TtyRevents(const Wait& wait) const { return wait.Revents(tty_slot_); }
  // After that poll returned, also when it found nothing: writes on. True
  // when it found the terminal or the pipe ready.
  bool AfterPoll(const Wait& wait);
  // Drawn bytes wait for the terminal.
  bool Pending() const { return !pending_.empty(); }
  // How long the terminal has taken none of them; 0 when none wait.
  std::int64_t StalledMs() const;
  // A write failed for good (the terminal hung up): it is drawn no more.
  bool Gone() const { return gone_; }
  // Everything must be drawn again (after a stall) though no cell changed.
  bool RedrawDue() const { return redraw_due_; }

 private:
  bool StartOn(bool mono, const char* type, int tty_fd, RestoreSlot slot, std::string& why);
  void DrawCell(int index, std::uint8_t ch, std::uint8_t attribute);
  void RestoreModes();
  // Lets the terminal go without another byte to it.
  void Release();
  // Moves what curses wrote into the pipe to the bytes due to the terminal.
  void TakeCursesOutput();
  // Sends what a refresh wrote into the pipe on to the terminal.
  void SendDrawn();
  // After a poll: the screen's part of it done.
  void Service(short revents);
  // Writes pending_ until done or the terminal has taken nothing for
  // wait_ms (0: only what goes at once).
  void WritePending(int wait_ms);

  struct screen* screen_ = nullptr;
  int tty_fd_ = -1;
  bool own_tty_ = false;  // tty_fd_ is ours to close (the local screen)
  int shared_flags_ = -1;  // the flags to put back on a shared tty_fd_ made non-blocking
  bool redraw_after_stall_ = false;
  RestoreSlot modes_slot_ = kRestoreSlots;  // where the modes are kept for a crash; none
  termios saved_modes_{};
  bool modes_saved_ = false;
  int pipe_read_ = -1;
  FILE* curses_out_ = nullptr;  // the pipe's write end, for ncurses
  std::string pending_;         // drawn, not yet taken by the terminal
  bool splice_ok_ = true;       // the kernel splices to this terminal
  bool pipe_unsure_ = false;    // spliced since the pipe was last known empty
  std::size_t tty_slot_ = Wait::kMaxFds, pipe_slot_ = Wait::kMaxFds;  // in the machine's poll
  std::int64_t stalled_since_ms_ = 0;
  bool gone_ = false;
  bool stalled_ = false;
  bool redraw_due_ = false;
  ColourDepth depth_ = ColourDepth::kMono;
  // The cells as last drawn; made with the screen, so the machine of a call
  // nobody watches carries no page of it.
  std::unique_ptr<std::uint8_t[]> shadow_;
  bool shadow_valid_ = false;
  int cursor_x_ = 0, cursor_y_ = 0;
  bool cursor_shown_ = true;
  bool plain_fallback_ = false;
  std::string type_;
  bool fallback_noted_ = false;
  std::string note_;
};
