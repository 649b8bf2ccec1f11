#include "platform/memory.h"

#include <cstring>
#include <vector>

namespace {
std::vector<std::uint8_t>& Ram() {
  static std::vector<std::uint8_t> ram(0x100000, 0);
  return ram;
}
std::uint16_t screen_segment = kColourVideoSegment;
}  // namespace

std::uint32_t LinearAddress(std::uint16_t segment, std::uint16_t offset) {
  return ((static_cast<std::uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

std::uint8_t* MemoryAt(std::uint16_t segment, std::uint16_t offset) {
  return Ram().data() + LinearAddress(segment, offset);
}

std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) { return *MemoryAt(segment, offset); }

void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  *MemoryAt(segment, offset) = value;
}

std::uint8_t* ScreenMemory() { return MemoryAt(screen_segment, 0); }
std::uint16_t ScreenSegment() { return screen_segment; }
void SetScreenSegment(std::uint16_t segment) { screen_segment = segment; }

void ResetMemory() {
  std::memset(Ram().data(), 0, Ram().size());
  screen_segment = kColourVideoSegment;
}
