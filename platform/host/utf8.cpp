#include "platform/host/utf8.h"

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Utf8Decoder::Step Utf8Decoder::Feed(std::uint8_t byte, char32_t& cp) {
  if (left_ > 0) {
    if (byte >= low_ && byte <= high_) {
      code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
      low_ = 0x80;
      high_ = 0xBF;
      if (--left_ > 0) return Step::kMore;
      cp = code_point_;
      return Step::kChar;
    }
    left_ = 0;  // cut short: the sequence so far is dropped, the byte starts afresh
  }
  if (byte < 0x80) {
    cp = byte;
    return Step::kChar;
  }
  // The lead byte says how many bytes follow; the second byte's range
  // rules out overlong forms (E0h, F0h), surrogates (EDh) and values above
  // 10FFFFh (F4h). C0h, C1h and F5h-FFh never start a character.
  low_ = 0x80;
  high_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    left_ = 1;
    code_point_ = byte & 0x1Fu;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    left_ = 2;
    code_point_ = byte & 0x0Fu;
    if (byte == 0xE0) low_ = 0xA0;
    if (byte == 0xED) high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    left_ = 3;
    code_point_ = byte & 0x07u;
    if (byte == 0xF0) low_ = 0x90;
    if (byte == 0xF4) high_ = 0x8F;
  } else {
    return Step::kInvalid;  // a stray continuation byte or one UTF-8 never uses
  }
  return Step::kMore;
}

bool IsUtf8(std::string_view text) {
  Utf8Decoder decoder;
  char32_t cp = 0;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // A begun character that the byte does not continue is cut short.
    const bool cut = decoder.Pending() && (byte < 0x80 || byte > 0xBF);
    if (decoder.Feed(byte, cp) == Utf8Decoder::Step::kInvalid || cut) return false;
  }
  return !decoder.Pending();
}
