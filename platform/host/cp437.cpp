#include "platform/host/cp437.h"

#include "platform/host/utf8.h"

std::uint8_t Cp437FromUnicode(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0x80; i < kCp437ToUnicode.size(); ++i)
    if (kCp437ToUnicode[i] == cp) return static_cast<std::uint8_t>(i);
  return 0;
}

std::string Cp437ToUtf8(std::uint8_t byte) {
  std::string s;
  AppendUtf8(s, kCp437ToUnicode[byte]);
  return s;
}

std::string Cp437TextToUtf8(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      AppendUtf8(out, kCp437ToUnicode[byte]);
    }
  }
  return out;
}

std::string LogTextToUtf8(std::string_view text) { return IsUtf8(text) ? std::string(text) : Cp437TextToUtf8(text); }
