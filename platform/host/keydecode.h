// Turns the bytes a terminal sends for key presses into PC keyboard keys:
// plain characters as themselves, cursor and function keys as 0 followed by
// the PC scan code. Pure: the caller feeds bytes and says when the escape
// timeout ran out (or gives the time of each read and asks what is due), so
// every case can be tested without a terminal.
//
// One decoder serves both sides. On both, ESC before a letter or digit,
// and ESC before a key's sequence (or an Alt modifier in it), is Alt with
// that key, and the forms of Enter are one CR. The local keyboard is a
// terminal: Ctrl-C is the break, BS and DEL are Backspace. The caller's
// other bytes pass as the door driver takes them from a FOSSIL.
//
// What a terminal sends that is no key is dropped whole: unknown or
// overlong CSI and SS3 sequences up to their final byte, and OSC, DCS,
// SOS, PM and APC strings up to BEL or ST (ESC \). Neither may run on
// past kMaxDroppedBytes, nor past the key-sequence wait with no byte:
// then the decoder is back in its ground state and keys count again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/utf8.h"

// PC scan codes of the extended keys the terminal can send.
namespace scan {
constexpr std::uint8_t kShiftTab = 15;
constexpr std::uint8_t kF1 = 59;  // F1 to F10 are 59 to 68
constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81,
                       kIns = 82, kDel = 83;
constexpr std::uint8_t kAlt1 = 120;  // Alt+1 to Alt+9 are 120 to 128, Alt+0 129
// With Alt (the enhanced keyboard's codes for the cursor block).
constexpr std::uint8_t kAltF1 = 104;  // Alt+F1 to Alt+F10 are 104 to 113
constexpr std::uint8_t kAltHome = 151, kAltUp = 152, kAltPgUp = 153, kAltLeft = 155, kAltRight = 157, kAltEnd = 159,
                       kAltDown = 160, kAltPgDn = 161, kAltIns = 162, kAltDel = 163, kAltPadEnter = 166;
}  // namespace scan

// How long to wait after ESC (or a sequence's last byte so far) for the
// rest of a sequence before taking it as typed. A terminal or a client
// sends a key's sequence in one write; over a network it may come split,
// so the wait covers a round of delay, yet stays short for the ESC key.
// A CR's LF or NUL belongs to the same Enter only within this wait too.
constexpr int kEscapeTimeoutMs = 50;

// The most bytes of one sequence or string that are dropped before the
// bytes after them count as keys again.
constexpr std::size_t kMaxDroppedBytes = 1024;

enum class KeySource { kLocal, kCaller };

// Turns what a caller's UTF-8 terminal sends into PC bytes, before any
// other reading of them: ASCII as it is, a character the PC has as its
// byte; characters the PC lacks and invalid sequences (Utf8Decoder's
// rule) are dropped. A sequence may arrive split across reads, however
// far apart.
class Utf8KeyDecoder {
 public:
  // True with the PC byte in pc when byte ends a character the PC has.
  bool Take(std::uint8_t byte, std::uint8_t& pc);
  void Feed(std::uint8_t byte, std::string& out) {
    if (std::uint8_t pc = 0; Take(byte, pc)) out += static_cast<char>(pc);
  }

 private:
  Utf8Decoder utf8_;
};

class KeyDecoder {
 public:
  // utf8: the terminal sends UTF-8, which is turned back into PC characters
  // (ones the PC lacks are dropped). Otherwise bytes above 127 pass as they are.
  explicit KeyDecoder(bool utf8 = false, KeySource source = KeySource::kLocal) : utf8_(utf8), source_(source) {}
  // The caller's side of a link; with utf8, the caller's UTF-8 is undone
  // first (Utf8KeyDecoder), as the link's character set says.
  static KeyDecoder ForCaller(bool utf8 = false) {
    KeyDecoder decoder(false, KeySource::kCaller);
    decoder.SetCallerUtf8(utf8);
    return decoder;
  }
  // The caller's character set changed (a link told it after it opened).
  void SetCallerUtf8(bool utf8) { caller_utf8_ = utf8; }

  // One byte from the terminal; complete keys are appended to keys.
  void Feed(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  void Feed(const std::string& bytes, std::vector<std::uint8_t>& keys);
  // No further byte came within kEscapeTimeoutMs: a pending ESC is the ESC
  // key, ESC and one byte that may start a sequence are what they are
  // alone; an unfinished longer sequence or string is dropped; a CR has no
  // more of its Enter to come.
  void TimedOut(std::vector<std::uint8_t>& keys);
  // Part of a sequence is waiting for its rest (or for TimedOut).
  bool Pending() const { return state_ != State::kGround; }
  // The wait runs: a sequence is pending, or an LF or NUL that came now
  // would still be the rest of the last Enter.
  bool Waiting() const { return Pending() || after_cr_; }
  // Ctrl-C (03h) was typed at the local keyboard since the last call; it
  // is never a key there.
  bool TakeBreak();

  // The same with the clock: bytes read at now_ms (monotonic), the wait
  // for a sequence's rest counted from the last of them.
  void Feed(const std::uint8_t* bytes, std::size_t size, std::int64_t now_ms, std::vector<std::uint8_t>& keys);
  // Milliseconds until what is pending counts as typed (and a CR's Enter
  // is over); -1 when nothing waits.
  int DueMs(std::int64_t now_ms) const;
  // Takes what is pending as typed once its wait is over at now_ms. The
  // wait is judged after the bytes already there have been fed: a read
  // that comes late (a busy door) still finds a sequence's rest, or an
  // Enter's LF, where it belongs.
  void TimeOutIfDue(std::int64_t now_ms, std::vector<std::uint8_t>& keys);

 private:
  // kString: inside an OSC, DCS, SOS, PM or APC string; kStringEscape:
  // an ESC in one, which may start its ST.
  enum class State { kGround, kEscape, kCsi, kCsiBracket, kSs3, kString, kStringEscape, kUtf8 };
  void Ground(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  void Escaped(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  // ESC and byte with nothing of a sequence after them.
  void EscapeAnd(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  // A parameter or intermediate byte of a CSI or SS3 sequence.
  void Parameter(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  // Counts byte as dropped, or, once kMaxDroppedBytes are, ends the
  // sequence or string and takes byte as a key (true).
  bool PastBound(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  void InString(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  // The key a finished sequence stands for, with Alt when asked.
  void FinishCsi(std::uint8_t final_byte, std::vector<std::uint8_t>& keys);
  void FinishSs3(std::uint8_t final_byte, std::vector<std::uint8_t>& keys);
  // The extended key scan_code, or with alt its Alt form (when it has one).
  void SequenceKey(std::uint8_t scan_code, bool alt, std::vector<std::uint8_t>& keys) const;
  // A byte of a UTF-8 character from a UTF-8 terminal.
  void Utf8(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  bool Local() const { return source_ == KeySource::kLocal; }
  // byte through the caller's character set, then the key reading; false
  // when the character set kept it back (a character's begun or dropped).
  bool Take(std::uint8_t byte, std::vector<std::uint8_t>& keys);
  void Step(std::uint8_t byte, std::vector<std::uint8_t>& keys);

  bool utf8_;
  KeySource source_;
  State state_ = State::kGround;
  // An LF (or from the caller a NUL) right after CR, within the wait,
  // belongs to the same Enter.
  bool after_cr_ = false;
  bool break_ = false;
  bool alt_ = false;             // an ESC came before the one that began this sequence
  std::string params_;           // parameter and intermediate bytes of a CSI or SS3 sequence, up to a bound
  bool overlong_ = false;        // more of them came than params_ keeps: no key
  std::size_t dropped_ = 0;      // bytes of this sequence or string so far
  std::uint8_t introducer_ = 0;  // the byte after ESC that began this sequence or string
  Utf8Decoder utf8_decoder_;
  bool caller_utf8_ = false;
  Utf8KeyDecoder caller_charset_;
  std::int64_t last_byte_ms_ = 0;
};
