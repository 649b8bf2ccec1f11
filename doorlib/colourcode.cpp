#include "doorlib/colourcode.h"

#include <cstdint>
#include <optional>

#include "driver/doorstate.h"
#include "driver/output.h"
#include "driver/text.h"
#include "platform/console.h"
#include "platform/pstring.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Code {
  bool backtick;
  int value;  // attribute for a backtick code, 0-31 for a pipe code
};

// The code that starts at text[i], if any.
std::optional<Code> CodeAt(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size()) return std::nullopt;
  if (text[i] == '`') {
    int x = HexDigit(text[i + 1]), y = HexDigit(text[i + 2]);
    if (x >= 0 && y >= 0) return Code{true, x * 16 + y};
    return std::nullopt;
  }
  if (text[i] == '|') {
    // The ordinary text-to-number conversion of the two characters.
    std::optional<std::int32_t> n = ConvertNumber(text.substr(i + 1, 2));
    if (!n) return std::nullopt;
    int low = *n & 0xFF;
    if (low <= 31) return Code{false, low};
  }
  return std::nullopt;
}

// Both writers share the scan; they differ only in where each effect goes.
struct Target {
  void (*set_fore)(std::uint8_t);
  void (*set_back)(std::uint8_t);
  void (*background)(int n);  // pipe codes 16-23
  void (*blink_background)(int n);  // pipe codes 24-31
  void (*write)(char c);
  void (*end_line)();
};

void Scan(std::string_view text, const Target& to) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (auto code = CodeAt(text, i)) {
      if (code->backtick) {
        const int x = code->value / 16, y = code->value % 16;
        to.set_back(static_cast<std::uint8_t>(x % 8));
        to.set_fore(static_cast<std::uint8_t>(x >= 8 ? y + 128 : y));
      } else if (code->value <= 15) {
        const bool blinking = (ConsoleAttr & 0x80) != 0;
        to.set_fore(static_cast<std::uint8_t>(blinking ? code->value + 128 : code->value));
      } else if (code->value <= 23) {
        to.background(code->value - 16);
      } else {
        to.blink_background(code->value - 24);
      }
      i += 2;
      continue;
    }
    to.write(text[i]);
  }
  to.end_line();
}

const Target kDoorTarget = {
    DoorSetFore,
    DoorSetBack,
    [](int n) {
      ConsoleAttr = static_cast<std::uint8_t>(ConsoleAttr & 0x7F);
      DoorSetAttr(static_cast<TextAttribute>(n * 16 + DoorState.CurFore % 16));
    },
    [](int n) {
      DoorSetBack(static_cast<std::uint8_t>(n));
      DoorSetFore(static_cast<std::uint8_t>(DoorState.CurFore % 16 + 128));
    },
    [](char c) { DoorWrite(std::string_view(&c, 1)); },
    [] { DoorWriteLn("", 1); },
};

const Target kLocalTarget = {
    ConsoleSetFore,
    ConsoleSetBack,
    [](int n) {
      ConsoleAttr = static_cast<std::uint8_t>(ConsoleAttr & 0x7F);
      ConsoleSetBack(static_cast<std::uint8_t>(n));
    },
    [](int n) {
      ConsoleSetBack(static_cast<std::uint8_t>(n));
      ConsoleAttr = static_cast<std::uint8_t>(ConsoleAttr | 0x80);
    },
    [](char c) { ConsoleWrite(std::string_view(&c, 1)); },
    ConsoleWriteLn,
};

}  // namespace

// A text holds at most 255 characters; anything a caller passes beyond
// that is not part of it.
void WriteCoded(std::string_view text) { Scan(Text(text), kDoorTarget); }
void WriteCodedLocal(std::string_view text) { Scan(Text(text), kLocalTarget); }
