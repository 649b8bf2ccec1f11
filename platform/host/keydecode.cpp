#include "platform/host/keydecode.h"

#include <array>

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::size_t kMaxParams = 16;  // longer is not a key; drop it

struct LetterKey {
  char final_byte;
  std::uint8_t scan;
};

// ESC [ letter and ESC O letter (normal and application cursor mode).
constexpr std::array<LetterKey, 6> kCursorLetters = {{
    {'A', scan::kUp},
    {'B', scan::kDown},
    {'C', scan::kRight},
    {'D', scan::kLeft},
    {'H', scan::kHome},
    {'F', scan::kEnd},
}};

// ESC O P..S, and ESC [ 1 ; m P..S with modifiers: F1 to F4.
constexpr std::array<LetterKey, 4> kPfLetters = {{
    {'P', scan::kF1},
    {'Q', scan::kF1 + 1},
    {'R', scan::kF1 + 2},
    {'S', scan::kF1 + 3},
}};

// ESC [ letter as ANSI-BBS terminals (SyncTERM, NetRunner) send them.
constexpr std::array<LetterKey, 4> kBbsLetters = {{
    {'U', scan::kPgDn},
    {'V', scan::kPgUp},
    {'K', scan::kEnd},
    {'@', scan::kIns},
}};

// Alt with a letter, as DOS gives it: the scan code of the letter's key.
constexpr std::array<std::uint8_t, 26> kAltLetters = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A to M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N to Z
};

// The extended key of Alt with byte, or -1 when DOS has none.
int AltScan(std::uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return kAltLetters[byte - 'a'];
  if (byte >= 'A' && byte <= 'Z') return kAltLetters[byte - 'A'];
  if (byte >= '1' && byte <= '9') return scan::kAlt1 + (byte - '1');
  if (byte == '0') return scan::kAlt1 + 9;
  return -1;
}

struct TildeKey {
  int number;
  std::uint8_t scan;
};

// ESC [ n ~ as xterm, the Linux console, rxvt and PuTTY send them.
constexpr std::array<TildeKey, 18> kTildeKeys = {{
    {1, scan::kHome},     {2, scan::kIns},      {3, scan::kDel},      {4, scan::kEnd},      {5, scan::kPgUp},
    {6, scan::kPgDn},     {7, scan::kHome},     {8, scan::kEnd},      {11, scan::kF1},      {12, scan::kF1 + 1},
    {13, scan::kF1 + 2},  {14, scan::kF1 + 3},  {15, scan::kF1 + 4},  {17, scan::kF1 + 5},  {18, scan::kF1 + 6},
    {19, scan::kF1 + 7},  {20, scan::kF1 + 8},  {21, scan::kF1 + 9},
}};

void Extended(std::vector<std::uint8_t>& keys, std::uint8_t scan_code) {
  keys.push_back(0);
  keys.push_back(scan_code);
}

template <std::size_t N>
int FindLetter(const std::array<LetterKey, N>& table, std::uint8_t final_byte) {
  for (const auto& k : table)
    if (k.final_byte == static_cast<char>(final_byte)) return k.scan;
  return -1;
}

// The parameters of a sequence: the first number (-1 when absent) and
// whether more (modifiers) follow. False when they hold anything but digits
// and semicolons (private markers, intermediates): such reports are no keys.
bool SplitParams(const std::string& params, int& first, bool& more) {
  first = -1;
  more = false;
  for (char c : params) {
    if (c == ';') {
      more = true;
    } else if (c >= '0' && c <= '9') {
      if (more) continue;
      if (first < 0) first = 0;
      if (first < 10000) first = first * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void KeyDecoder::Feed(const std::string& bytes, std::vector<std::uint8_t>& keys) {
  for (char c : bytes) Feed(static_cast<std::uint8_t>(c), keys);
}

bool KeyDecoder::TakeBreak() {
  bool b = break_;
  break_ = false;
  return b;
}

void KeyDecoder::Feed(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  switch (state_) {
    case State::kGround:
      Ground(byte, keys);
      return;
    case State::kEscape:
      Escaped(byte, keys);
      return;
    case State::kCsi:
      if (byte == '[' && params_.empty()) {
        state_ = State::kCsiBracket;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        params_ += static_cast<char>(byte);
        if (params_.size() > kMaxParams) state_ = State::kGround;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::kGround;
        FinishCsi(byte, keys);
      } else {
        // A control or high byte cannot be part of the sequence: the
        // fragment is dropped and the byte counts on its own.
        state_ = State::kGround;
        Ground(byte, keys);
      }
      return;
    case State::kCsiBracket:
      // The Linux console's F1 to F5: ESC [ [ A..E.
      state_ = State::kGround;
      if (byte >= 'A' && byte <= 'E') {
        Extended(keys, static_cast<std::uint8_t>(scan::kF1 + (byte - 'A')));
      } else if (byte < 0x20 || byte > 0x7E) {
        Ground(byte, keys);
      }
      return;
    case State::kSs3:
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        params_ += static_cast<char>(byte);
        if (params_.size() > kMaxParams) state_ = State::kGround;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::kGround;
        FinishSs3(byte, keys);
      } else {
        state_ = State::kGround;
        Ground(byte, keys);
      }
      return;
    case State::kUtf8:
      if (byte < 0x80) {
        // An ASCII byte cuts the character short and counts as itself.
        utf8_decoder_.Reset();
        state_ = State::kGround;
        Ground(byte, keys);
      } else {
        Utf8(byte, keys);
      }
      return;
  }
}

void KeyDecoder::Escaped(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  if (byte == '[' || byte == 'O') {
    state_ = byte == '[' ? State::kCsi : State::kSs3;
    params_.clear();
    return;
  }
  state_ = State::kGround;
  // A terminal sends Alt with a key as ESC and the key.
  if (const int alt = AltScan(byte); alt >= 0 && Local()) {
    Extended(keys, static_cast<std::uint8_t>(alt));
    return;
  }
  // Anything else: the ESC key, then that byte.
  keys.push_back(kEsc);
  Ground(byte, keys);
}

void KeyDecoder::Ground(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  const bool after_cr = after_cr_;
  after_cr_ = false;
  switch (byte) {
    case 0x00:
      // A NUL key would read as the start of an extended key; from the
      // caller it is passed on (the driver takes it as no key), except as
      // the rest of CR NUL.
      if (!Local() && !after_cr) keys.push_back(0);
      return;
    case 0x03:
      if (!Local()) break;  // the caller's Ctrl-C is a byte like any other
      break_ = true;
      return;
    case 0x08:
    case 0x7F:
      if (!Local()) break;
      keys.push_back(8);
      return;
    case 0x0D:
      keys.push_back(13);
      after_cr_ = true;
      return;
    case 0x0A:
      if (!after_cr) keys.push_back(13);
      return;
    case kEsc:
      state_ = State::kEscape;
      return;
    default:
      break;
  }
  if (byte >= 0x80 && utf8_) {
    Utf8(byte, keys);
    return;
  }
  keys.push_back(byte);
}

void KeyDecoder::Utf8(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  char32_t cp = 0;
  const Utf8Decoder::Step step = utf8_decoder_.Feed(byte, cp);
  state_ = step == Utf8Decoder::Step::kMore ? State::kUtf8 : State::kGround;
  if (step != Utf8Decoder::Step::kChar) return;
  // Only bytes from 80h on come here, so cp is no ASCII control key.
  if (const std::uint8_t pc = Cp437FromUnicode(cp); pc != 0) keys.push_back(pc);
}

void KeyDecoder::FinishCsi(std::uint8_t final_byte, std::vector<std::uint8_t>& keys) {
  int first;
  bool more;
  if (!SplitParams(params_, first, more)) return;
  if (final_byte == '~') {
    for (const auto& k : kTildeKeys)
      if (k.number == first) Extended(keys, k.scan);
    return;
  }
  if (final_byte == 'Z' && first < 0) {
    Extended(keys, scan::kShiftTab);
    return;
  }
  if (first < 0 && !more)
    if (int s = FindLetter(kBbsLetters, final_byte); s >= 0) {
      Extended(keys, static_cast<std::uint8_t>(s));
      return;
    }
  if (first > 1) return;
  if (int s = FindLetter(kCursorLetters, final_byte); s >= 0) {
    Extended(keys, static_cast<std::uint8_t>(s));
    return;
  }
  // Without parameters ESC [ P..S are editing commands, not keys.
  if (first == 1 && more)
    if (int s = FindLetter(kPfLetters, final_byte); s >= 0) Extended(keys, static_cast<std::uint8_t>(s));
}

void KeyDecoder::FinishSs3(std::uint8_t final_byte, std::vector<std::uint8_t>& keys) {
  if (final_byte == 'M') {  // keypad Enter in application mode
    keys.push_back(13);
    return;
  }
  int s = FindLetter(kCursorLetters, final_byte);
  if (s < 0) s = FindLetter(kPfLetters, final_byte);
  if (s >= 0) Extended(keys, static_cast<std::uint8_t>(s));
}

void KeyDecoder::TimedOut(std::vector<std::uint8_t>& keys) {
  switch (state_) {
    case State::kEscape:
      keys.push_back(kEsc);
      break;
    case State::kCsi:
    case State::kSs3:
      // ESC then [ or O typed by hand: both keys; at the local keyboard
      // ESC O is Alt+O.
      if (!params_.empty()) break;
      if (state_ == State::kSs3 && Local()) {
        Extended(keys, static_cast<std::uint8_t>(AltScan('O')));
        break;
      }
      keys.push_back(kEsc);
      keys.push_back(state_ == State::kCsi ? '[' : 'O');
      break;
    default:
      break;
  }
  state_ = State::kGround;
  utf8_decoder_.Reset();  // a character cut short by the wait is dropped
}

void KeyDecoder::Feed(const std::uint8_t* bytes, std::size_t size, std::int64_t now_ms,
                      std::vector<std::uint8_t>& keys) {
  if (size == 0) return;
  for (std::size_t i = 0; i < size; ++i) Feed(bytes[i], keys);
  last_byte_ms_ = now_ms;
}

int KeyDecoder::DueMs(std::int64_t now_ms) const {
  if (!Pending()) return -1;
  const std::int64_t left = last_byte_ms_ + kEscapeTimeoutMs - now_ms;
  return left <= 0 ? 0 : static_cast<int>(left < kEscapeTimeoutMs ? left : kEscapeTimeoutMs);
}

void KeyDecoder::TimeOutIfDue(std::int64_t now_ms, std::vector<std::uint8_t>& keys) {
  if (DueMs(now_ms) == 0) TimedOut(keys);
}
