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

// The parameters of a sequence: the first number (-1 when absent), the
// second, a modifier (-1 when absent), and whether more than the first
// came. False when they hold anything but digits and semicolons (private
// markers, intermediates): such reports are no keys.
bool SplitParams(const std::string& params, int& first, int& modifier, bool& more) {
  first = modifier = -1;
  more = false;
  int field = 0;
  for (char c : params) {
    if (c == ';') {
      more = true;
      ++field;
    } else if (c >= '0' && c <= '9') {
      int& n = field == 0 ? first : modifier;
      if (field > 1) continue;
      if (n < 0) n = 0;
      if (n < 10000) n = n * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

// xterm's modifier numbers are 1 plus a bit each for Shift, Alt, Ctrl, Meta.
bool AltModifier(int modifier) { return modifier >= 2 && ((modifier - 1) & 2) != 0; }

struct AltKey {
  std::uint8_t scan, alt;
};

// The cursor block with Alt, as the enhanced PC keyboard gives it.
constexpr std::array<AltKey, 10> kAltCursorKeys = {{
    {scan::kHome, scan::kAltHome},
    {scan::kUp, scan::kAltUp},
    {scan::kPgUp, scan::kAltPgUp},
    {scan::kLeft, scan::kAltLeft},
    {scan::kRight, scan::kAltRight},
    {scan::kEnd, scan::kAltEnd},
    {scan::kDown, scan::kAltDown},
    {scan::kPgDn, scan::kAltPgDn},
    {scan::kIns, scan::kAltIns},
    {scan::kDel, scan::kAltDel},
}};

// The extended key of Alt with the extended key scan_code, or -1 when the
// PC has none (Shift-Tab).
int AltOfExtended(std::uint8_t scan_code) {
  if (scan_code >= scan::kF1 && scan_code < scan::kF1 + 10) return scan::kAltF1 + (scan_code - scan::kF1);
  for (const auto& k : kAltCursorKeys)
    if (k.scan == scan_code) return k.alt;
  return -1;
}

// ESC and one of these begin a string that runs to BEL or ST: OSC, DCS,
// SOS, PM, APC.
bool StartsString(std::uint8_t byte) { return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_'; }

}  // namespace

void KeyDecoder::Feed(const std::string& bytes, std::vector<std::uint8_t>& keys) {
  for (char c : bytes) Feed(static_cast<std::uint8_t>(c), keys);
}

bool KeyDecoder::TakeBreak() {
  bool b = break_;
  break_ = false;
  return b;
}

bool Utf8KeyDecoder::Take(std::uint8_t byte, std::uint8_t& pc) {
  char32_t cp = 0;
  if (utf8_.Feed(byte, cp) != Utf8Decoder::Step::kChar) return false;
  pc = cp < 0x80 ? static_cast<std::uint8_t>(cp) : Cp437FromUnicode(cp);
  return cp < 0x80 || pc != 0;
}

void KeyDecoder::Feed(std::uint8_t byte, std::vector<std::uint8_t>& keys) { Take(byte, keys); }

bool KeyDecoder::Take(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  if (caller_utf8_ && !caller_charset_.Take(byte, byte)) return false;
  Step(byte, keys);
  return true;
}

void KeyDecoder::Step(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  switch (state_) {
    case State::kGround:
      Ground(byte, keys);
      return;
    case State::kEscape:
      Escaped(byte, keys);
      return;
    case State::kCsi:
      if (byte == '[' && dropped_ == 0) {
        state_ = State::kCsiBracket;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        Parameter(byte, keys);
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
        SequenceKey(static_cast<std::uint8_t>(scan::kF1 + (byte - 'A')), alt_, keys);
      } else if (byte < 0x20 || byte > 0x7E) {
        Ground(byte, keys);
      }
      return;
    case State::kSs3:
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        Parameter(byte, keys);
      } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::kGround;
        FinishSs3(byte, keys);
      } else {
        state_ = State::kGround;
        Ground(byte, keys);
      }
      return;
    case State::kString:
    case State::kStringEscape:
      InString(byte, keys);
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

bool KeyDecoder::PastBound(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  if (dropped_ < kMaxDroppedBytes) {
    ++dropped_;
    return false;
  }
  // What follows a sequence or string that never ends counts as keys.
  state_ = State::kGround;
  Ground(byte, keys);
  return true;
}

void KeyDecoder::Parameter(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  if (PastBound(byte, keys)) return;
  if (params_.size() < kMaxParams) {
    params_ += static_cast<char>(byte);
  } else {
    overlong_ = true;  // no key has that many: dropped at its final byte
  }
}

void KeyDecoder::InString(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  if (state_ == State::kStringEscape) {
    if (byte == '\\') {  // ST: the string ends here
      state_ = State::kGround;
      return;
    }
    // Another sequence cuts the string short; the ESC begins it.
    state_ = State::kEscape;
    alt_ = false;
    Escaped(byte, keys);
    return;
  }
  if (byte == 0x07) {
    state_ = State::kGround;
  } else if (byte == kEsc) {
    state_ = State::kStringEscape;
  } else if (byte == 0x03 && Local()) {
    state_ = State::kGround;  // the break is never swallowed
    Ground(byte, keys);
  } else {
    PastBound(byte, keys);
  }
}

void KeyDecoder::Escaped(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  if (byte == kEsc) {
    // ESC ESC and a sequence is that key with Alt; of three ESCs the
    // first is a key of its own.
    if (alt_) keys.push_back(kEsc);
    alt_ = true;
    return;
  }
  const bool csi = byte == '[', ss3 = byte == 'O', string = StartsString(byte);
  if (csi || ss3 || string) {
    state_ = csi ? State::kCsi : ss3 ? State::kSs3 : State::kString;
    params_.clear();
    overlong_ = false;
    dropped_ = 0;
    introducer_ = byte;
    if (string && alt_) {
      keys.push_back(kEsc);  // no string is a key, with Alt or without
      alt_ = false;
    }
    return;
  }
  state_ = State::kGround;
  if (alt_) keys.push_back(kEsc);
  alt_ = false;
  EscapeAnd(byte, keys);
}

void KeyDecoder::EscapeAnd(std::uint8_t byte, std::vector<std::uint8_t>& keys) {
  // A terminal sends Alt with a key as ESC and the key.
  if (const int alt = AltScan(byte); alt >= 0) {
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
      alt_ = false;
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

void KeyDecoder::SequenceKey(std::uint8_t scan_code, bool alt, std::vector<std::uint8_t>& keys) const {
  if (!alt) {
    Extended(keys, scan_code);
    return;
  }
  // A key the PC has no Alt form of is dropped, not taken without Alt.
  if (const int a = AltOfExtended(scan_code); a >= 0) Extended(keys, static_cast<std::uint8_t>(a));
}

void KeyDecoder::FinishCsi(std::uint8_t final_byte, std::vector<std::uint8_t>& keys) {
  int first, modifier;
  bool more;
  if (overlong_ || !SplitParams(params_, first, modifier, more)) return;
  const bool alt = alt_ || AltModifier(modifier);
  if (final_byte == '~') {
    for (const auto& k : kTildeKeys)
      if (k.number == first) SequenceKey(k.scan, alt, keys);
    return;
  }
  if (final_byte == 'Z' && first < 0) {
    SequenceKey(scan::kShiftTab, alt, keys);
    return;
  }
  if (first < 0 && !more)
    if (int s = FindLetter(kBbsLetters, final_byte); s >= 0) {
      SequenceKey(static_cast<std::uint8_t>(s), alt, keys);
      return;
    }
  if (first > 1) return;
  if (int s = FindLetter(kCursorLetters, final_byte); s >= 0) {
    SequenceKey(static_cast<std::uint8_t>(s), alt, keys);
    return;
  }
  // Without parameters ESC [ P..S are editing commands, not keys.
  if (first == 1 && more)
    if (int s = FindLetter(kPfLetters, final_byte); s >= 0) SequenceKey(static_cast<std::uint8_t>(s), alt, keys);
}

void KeyDecoder::FinishSs3(std::uint8_t final_byte, std::vector<std::uint8_t>& keys) {
  if (overlong_) return;
  if (final_byte == 'M') {  // keypad Enter in application mode
    if (alt_) {
      Extended(keys, scan::kAltPadEnter);
    } else {
      keys.push_back(13);
    }
    return;
  }
  int s = FindLetter(kCursorLetters, final_byte);
  if (s < 0) s = FindLetter(kPfLetters, final_byte);
  if (s >= 0) SequenceKey(static_cast<std::uint8_t>(s), alt_, keys);
}

void KeyDecoder::TimedOut(std::vector<std::uint8_t>& keys) {
  switch (state_) {
    case State::kEscape:
      if (alt_) keys.push_back(kEsc);  // ESC ESC, and nothing to go with Alt
      keys.push_back(kEsc);
      break;
    case State::kCsi:
    case State::kSs3:
    case State::kString:
      // ESC and the byte that would begin a sequence, typed by hand:
      // what they are alone (ESC O is Alt+O, ESC [ both keys). Anything
      // more of a sequence, unfinished, is dropped.
      if (dropped_ > 0) break;
      if (alt_) keys.push_back(kEsc);
      EscapeAnd(introducer_, keys);
      break;
    default:
      break;
  }
  state_ = State::kGround;
  alt_ = false;
  after_cr_ = false;
  utf8_decoder_.Reset();  // a character cut short by the wait is dropped
}

void KeyDecoder::Feed(const std::uint8_t* bytes, std::size_t size, std::int64_t now_ms,
                      std::vector<std::uint8_t>& keys) {
  // The wait counts from the last byte that reached the keys: one the
  // caller's character set keeps back is no key's byte yet.
  bool any = false;
  for (std::size_t i = 0; i < size; ++i) any = Take(bytes[i], keys) || any;
  if (any) last_byte_ms_ = now_ms;
}

int KeyDecoder::DueMs(std::int64_t now_ms) const {
  if (!Waiting()) return -1;
  const std::int64_t left = last_byte_ms_ + kEscapeTimeoutMs - now_ms;
  return left <= 0 ? 0 : static_cast<int>(left < kEscapeTimeoutMs ? left : kEscapeTimeoutMs);
}

void KeyDecoder::TimeOutIfDue(std::int64_t now_ms, std::vector<std::uint8_t>& keys) {
  if (DueMs(now_ms) == 0) TimedOut(keys);
}
