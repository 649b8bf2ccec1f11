#include "platform/memory.h"

#include <cstring>
#include <new>

#include <sys/mman.h>

namespace {
constexpr std::size_t kMemoryBytes = 0x100000;

// Mapped, not allocated: the kernel gives a page only when it is first
// touched, so a door that uses the screen and a buffer or two holds a few
// pages of the 1 MiB instead of all of them.
std::uint8_t* Ram() {
  static std::uint8_t* const ram = [] {
    for (;;) {
      void* p = mmap(nullptr, kMemoryBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) return static_cast<std::uint8_t*>(p);
      // No memory: as when new finds none, the program's new-handler
      // decides (it ends the program), else bad_alloc.
      const std::new_handler handler = std::get_new_handler();
      if (handler == nullptr) throw std::bad_alloc();
      handler();
    }
  }();
  return ram;
}
std::uint16_t screen_segment = kColourVideoSegment;
}  // namespace

std::uint32_t LinearAddress(std::uint16_t segment, std::uint16_t offset) {
  return ((static_cast<std::uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

std::uint8_t* MemoryAt(std::uint16_t segment, std::uint16_t offset) { return Ram() + LinearAddress(segment, offset); }

std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) { return *MemoryAt(segment, offset); }

void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  *MemoryAt(segment, offset) = value;
}

std::uint8_t* ScreenMemory() { return MemoryAt(screen_segment, 0); }
std::uint16_t ScreenSegment() { return screen_segment; }
void SetScreenSegment(std::uint16_t segment) { screen_segment = segment; }

void ResetMemory() {
  // The pages go back to the kernel and read as zeros again when touched;
  // the memory stays at its address.
  if (madvise(Ram(), kMemoryBytes, MADV_DONTNEED) != 0) std::memset(Ram(), 0, kMemoryBytes);
  screen_segment = kColourVideoSegment;
}
