#include "platform/host/link_charset.h"

#include "platform/cp437.h"

void AppendCallerUtf8(std::string_view door_bytes, std::string& out) {
  for (char c : door_bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      AppendUtf8(out, kCp437ToUnicode[byte]);
    }
  }
}

void Utf8KeyDecoder::Feed(std::uint8_t byte, std::string& out) {
  if (continuation_left_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
      if (--continuation_left_ == 0 && code_point_ >= lowest_) {
        const std::uint8_t pc = Cp437FromUnicode(code_point_);
        if (pc != 0) out += static_cast<char>(pc);
      }
      return;
    }
    continuation_left_ = 0;  // cut short: the byte starts afresh
  }
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    continuation_left_ = 1;
    code_point_ = byte & 0x1Fu;
    lowest_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    continuation_left_ = 2;
    code_point_ = byte & 0x0Fu;
    lowest_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    continuation_left_ = 3;
    code_point_ = byte & 0x07u;
    lowest_ = 0x10000;
  }
  // Anything else is a stray continuation or a byte UTF-8 never uses.
}
