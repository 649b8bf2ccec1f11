// Turns the bytes a terminal sends for key presses into PC keyboard keys:
// plain characters as themselves, cursor and function keys as 0 followed by
// the PC scan code. Pure: the caller feeds bytes and says when the escape
// timeout ran out, so every case can be tested without a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// PC scan codes of the extended keys the terminal can send.
namespace scan {
constexpr std::uint8_t kShiftTab = 15;
constexpr std::uint8_t kF1 = 59;  // F1 to F10 are 59 to 68
constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81,
                       kIns = 82, kDel = 83;
}  // namespace scan

// How long to wait after ESC for the rest of a sequence before taking it as
// the ESC key itself.
constexpr int kEscapeTimeoutMs = 25;

class KeyDecoder {
 public:
  // utf8: the terminal sends UTF-8, which is turned back into PC characters
  // (ones the PC lacks are dropped). Otherwise bytes above 127 pass as they are.
  explicit KeyDecoder(bool utf8 = false) : utf8_(utf8) {}

  // One byte from the terminal; complete keys are appended to keys.
  void Feed(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  void Feed(const std::string& bytes, std::vector<std::uint8_t>& keys);
  // No further byte came within kEscapeTimeoutMs: a pending ESC is the ESC
  // key; an unfinished longer sequence is dropped.
  void TimedOut(std::vector<std::uint8_t>& keys);
  // Part of a sequence is waiting for its rest (or for TimedOut).
  bool Pending() const { return state_ != State::kGround; }
  // Ctrl-C (03h) was typed since the last call; it is never a key.
  bool TakeBreak();

 private:
  enum class State { kGround, kEscape, kCsi, kCsiBracket, kSs3, kUtf8 };
  void Ground(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  void FinishCsi(std::uint8_t final_byte, std::vector<std::uint8_t>& keys);
  void FinishSs3(std::uint8_t final_byte, std::vector<std::uint8_t>& keys);

  bool utf8_;
  State state_ = State::kGround;
  bool after_cr_ = false;  // an LF right after CR belongs to the same Enter
  bool break_ = false;
  std::string params_;  // parameter and intermediate bytes of a CSI or SS3 sequence
  char32_t code_point_ = 0;
  int continuation_left_ = 0;
};
