// The sysop's own terminal for watching a remote call (QUIBBET_LOCAL): the
// local screen is drawn there as on a local run and its keys are the local
// keyboard. The caller must never wait for it: the screen is written
// without waiting as every local screen is (terminal_screen.h), the next
// screen is drawn only once the last one has left, and a terminal that
// takes nothing for kStallMs is let go for the rest of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <termios.h>

#include "platform/host/keydecode.h"
#include "platform/host/terminal_screen.h"

class SysopTerminal {
 public:
  static constexpr int kStallMs = TerminalScreen::kStallMs;

  SysopTerminal() = default;
  ~SysopTerminal() { Close(nullptr); }
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  // Takes the terminal at path (type: its terminal type). False, with why
  // saying what is wrong, when it cannot be used; nothing is left changed.
  bool Open(const std::string& path, const std::string& type, bool mono, std::string& why);
  bool Active() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Draws cells with the cursor at (x, y), 1-based. False when the
  // terminal has not yet taken the last screen: nothing is drawn and the
  // screen stays due.
  bool Draw(const std::uint8_t* cells, int cursor_x, int cursor_y);
  void Beep();
  // Writes what the terminal has not taken yet, without waiting.
  void Pump();

  // For the machine's poll: the terminal (for keys when want_keys) and
  // what its screen waits for.
  void AddPollFds(Wait& wait, bool want_keys);
  // After that poll returned, also when it found nothing: takes keys (up
  // to limit in keys) and writes on. True when it found something there.
  bool AfterPoll(const Wait& wait, std::vector<std::uint8_t>& keys, std::size_t limit);
  // Moves typed keys into keys, up to limit.
  void ReadKeys(std::vector<std::uint8_t>& keys, std::size_t limit);
  // Ctrl-C was typed there (the local Ctrl-Break).
  bool TakeBreak() { return decoder_.TakeBreak(); }
  // Milliseconds until a lone ESC counts as the ESC key; -1 when none waits.
  int EscapeDueMs() const;
  void FlushEscapeIfDue(std::vector<std::uint8_t>& keys);

  // Gives the terminal back as it was; cells, when not null, are left in
  // view there as text, as a local run leaves its last screen in the shell.
  void Close(const std::uint8_t* cells);
  // Why the terminal was let go during the run, once; empty when it was not.
  std::string TakeDropNote();

 private:
  void Drop(const std::string& why);
  // Lets the terminal go when it hung up or took nothing for too long.
  void DropIfStuck();
  void CheckSize();
  void Release();

  int fd_ = -1;
  bool may_hold_keys_ = true;  // no read found it empty since the poll last saw keys
  std::string path_;
  termios saved_tio_{};
  TerminalScreen screen_;
  int rows_ = 0, columns_ = 0;
  KeyDecoder decoder_{true};  // the screen is drawn in UTF-8, so keys come in it too
  std::string drop_note_;
};
