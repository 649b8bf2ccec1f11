#include "doorlib/text.h"

#include <algorithm>

#include "driver/doorstate.h"
#include "driver/input.h"
#include "driver/output.h"
#include "driver/text.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/memory.h"

std::uint8_t VisibleLength(std::string_view whole) {
  const std::string_view text = whole.substr(0, Text::capacity());
  unsigned count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] == '|' || text[i] == '`') && i + 2 < text.size()) {
      const char a = text[i + 1], b = text[i + 2];
      if (((a == '0' || a == '1') && b >= '0' && b <= '9') || (a == '2' && b >= '0' && b <= '3')) {
        i += 2;
        continue;
      }
    }
    ++count;
  }
  return static_cast<std::uint8_t>(count);
}

Text CentreText(std::string_view text) {
  Text t(text);
  const int n = VisibleLength(t);
  const int pad = n >= 79 ? 0 : (79 - n) / 2;
  for (int i = 0; i < pad; ++i) t.prepend(' ');
  return t;
}

std::uint8_t TintColour(char ch) {
  const auto c = static_cast<std::uint8_t>(ch);
  if (c >= 'A' && c <= 'Z') return 15;
  if (c >= 'a' && c <= 'z') return 11;
  if (c >= 32 && c <= 127) return 9;
  return 1;
}

void WriteCentredTinted(std::string_view whole, bool newline) {
  // The line holds at most 79 characters, so it never starts left of column 1.
  const PString<79> line(whole);
  const std::string_view text = line;
  const int column = 40 - static_cast<int>(text.size() / 2);
  DoorGotoXY(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(ConsoleWhereY()));
  for (char c : text) {
    DoorSetFore(TintColour(c));
    DoorWrite(std::string_view(&c, 1));
  }
  if (newline) NewLine();
}

void WriteTintedLocal(std::string_view whole, bool newline) {
  const Text text(whole);
  for (char c : text.view()) {
    ConsoleSetFore(TintColour(c));
    ConsoleWrite(std::string_view(&c, 1));
  }
  if (newline) ConsoleWriteLn();
}

char PromptKey(std::string_view allowed) {
  for (;;) {
    const char key = CharUpper(DoorReadKey());
    if (allowed.find(key) != std::string_view::npos) return key;
    // Before the driver is started no key can ever come: do not spin.
    if (key == 0 && !DoorState.DriverReady) return 0;
  }
}

char ReadUpperKey() { return CharUpper(DoorReadKey()); }

bool FileExists(std::string_view path) {
  // DOS find-first with the path in the transfer buffer as an ASCIIZ text.
  const std::string_view counted = path.substr(0, 79);
  std::uint8_t* buffer = MemoryAt(kTransferSegment, 0);
  std::copy(counted.begin(), counted.end(), buffer);
  buffer[counted.size()] = 0;
  InterruptRegisters r;
  r.AX = 0x4E00;
  r.CX = 0x27;
  r.DS = kTransferSegment;
  r.DX = 0;
  CallInterrupt(0x21, r);
  return (r.Flags & kCarryFlag) == 0;
}

void NewLine() { DoorWriteLn("", 1); }
