// Turns the bytes a terminal sends for key presses into PC keyboard keys:
// plain characters as themselves, cursor and function keys as 0 followed by
// the PC scan code. Pure: the caller feeds bytes and says when the escape
// timeout ran out (or gives the time of each read and asks what is due), so
// every case can be tested without a terminal.
//
// One decoder serves both sides. The local keyboard is a terminal: Ctrl-C
// is the break, BS and DEL are Backspace, and ESC before a letter is Alt
// with it. The caller's bytes pass as the door driver takes them from a
// FOSSIL; only key sequences and the forms of Enter are turned into what
// the PC keyboard gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/cp437.h"

// PC scan codes of the extended keys the terminal can send.
namespace scan {
constexpr std::uint8_t kShiftTab = 15;
constexpr std::uint8_t kF1 = 59;  // F1 to F10 are 59 to 68
constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81,
                       kIns = 82, kDel = 83;
constexpr std::uint8_t kAlt1 = 120;  // Alt+1 to Alt+9 are 120 to 128, Alt+0 129
}  // namespace scan

// How long to wait after ESC (or a sequence's last byte so far) for the
// rest of a sequence before taking it as typed. A terminal or a client
// sends a key's sequence in one write; over a network it may come split,
// so the wait covers a round of delay, yet stays short for the ESC key.
constexpr int kEscapeTimeoutMs = 50;

enum class KeySource { kLocal, kCaller };

class KeyDecoder {
 public:
  // utf8: the terminal sends UTF-8, which is turned back into PC characters
  // (ones the PC lacks are dropped). Otherwise bytes above 127 pass as they are.
  explicit KeyDecoder(bool utf8 = false, KeySource source = KeySource::kLocal) : utf8_(utf8), source_(source) {}
  // The caller's side of a link (its character set is already undone).
  static KeyDecoder ForCaller() { return KeyDecoder(false, KeySource::kCaller); }

  // One byte from the terminal; complete keys are appended to keys.
  void Feed(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  void Feed(const std::string& bytes, std::vector<std::uint8_t>& keys);
  // No further byte came within kEscapeTimeoutMs: a pending ESC is the ESC
  // key; an unfinished longer sequence is dropped.
  void TimedOut(std::vector<std::uint8_t>& keys);
  // Part of a sequence is waiting for its rest (or for TimedOut).
  bool Pending() const { return state_ != State::kGround; }
  // Ctrl-C (03h) was typed at the local keyboard since the last call; it
  // is never a key there.
  bool TakeBreak();

  // The same with the clock: bytes read at now_ms (monotonic), the wait
  // for a sequence's rest counted from the last of them.
  void Feed(const std::uint8_t* bytes, std::size_t size, std::int64_t now_ms, std::vector<std::uint8_t>& keys);
  // Milliseconds until what is pending counts as typed; -1 when nothing is.
  int DueMs(std::int64_t now_ms) const;
  // Takes what is pending as typed once its wait is over at now_ms.
  void TimeOutIfDue(std::int64_t now_ms, std::vector<std::uint8_t>& keys);

 private:
  enum class State { kGround, kEscape, kCsi, kCsiBracket, kSs3, kUtf8 };
  void Ground(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  void Escaped(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  void FinishCsi(std::uint8_t final_byte, std::vector<std::uint8_t>& keys);
  void FinishSs3(std::uint8_t final_byte, std::vector<std::uint8_t>& keys);
  // A byte of a UTF-8 character from a UTF-8 terminal.
  void Utf8(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  bool Local() const { return source_ == KeySource::kLocal; }

  bool utf8_;
  KeySource source_;
  State state_ = State::kGround;
  bool after_cr_ = false;  // an LF (or from the caller a NUL) right after CR belongs to the same Enter
  bool break_ = false;
  std::string params_;  // parameter and intermediate bytes of a CSI or SS3 sequence
  Utf8Decoder utf8_decoder_;
  std::int64_t last_byte_ms_ = 0;
};
