#include "driver/text.h"

#include <string>

Text RepeatText(std::string_view text, std::int16_t count) {
  Text result;
  for (int i = 0; i < count && result.size() < Text::capacity(); ++i) result += text;
  return result;
}

Text PadRight(std::string_view text, std::int16_t width) {
  Text result(text);
  result += RepeatText(" ", static_cast<std::int16_t>(width - static_cast<int>(result.size())));
  return result;
}

Text NumberText(std::int32_t n) { return Text(std::to_string(n)); }

Text TwoDigits(std::int32_t n) {
  Text t = NumberText(n);
  if (t.size() == 1) t.prepend('0');
  return t;
}

char CharUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

Text TextUpper(std::string_view text) {
  Text t(text);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = CharUpper(t[i]);
  return t;
}

Text StripSpaces(std::string_view text) {
  Text t;
  for (char c : text)
    if (c != ' ') t += c;
  return t;
}

std::int32_t TextToNumber(std::string_view text) { return ConvertNumber(text).value_or(0); }

std::optional<std::int32_t> ConvertNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return std::nullopt;
  std::uint32_t magnitude = 0;
  if (text[i] == '$') {
    if (++i >= text.size()) return std::nullopt;
    int significant = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      if (significant > 0 || digit != 0) ++significant;
      if (significant > 8) return std::nullopt;
      magnitude = magnitude * 16 + static_cast<std::uint32_t>(digit);
    }
  } else {
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > 2147483648ULL) return std::nullopt;
    }
    if (value == 2147483648ULL && !negative) return std::nullopt;
    magnitude = static_cast<std::uint32_t>(value);
  }
  return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}

Text TextLower(std::string_view text) {
  Text t(text);
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] >= 'A' && t[i] <= 'Z') t[i] = static_cast<char>(t[i] + 32);
  return t;
}

namespace {
bool IsWordBoundary(std::uint8_t c) {
  return (c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 125);
}
}  // namespace

Text CapitaliseWords(std::string_view text) {
  Text t = TextLower(text);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if ((i == 0 || IsWordBoundary(t.code(i - 1))) && t[i] >= 'a' && t[i] <= 'z') t[i] = static_cast<char>(t[i] - 32);
  }
  return t;
}
