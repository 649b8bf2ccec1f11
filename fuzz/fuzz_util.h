// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/memory.h"

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Stops the fuzzer with a crash report when an invariant breaks. The line
// goes to stderr: stdout into a pipe is buffered, and abort drops it.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// The bytes right after each text screen must stay untouched: nothing may
// be written outside the 80x25 cells.
inline void CheckScreenBounds() {
  for (std::uint16_t segment : {kColourVideoSegment, kMonoVideoSegment}) {
    for (std::uint16_t i = 0; i < 96; ++i)
      FUZZ_CHECK(PeekByte(segment, static_cast<std::uint16_t>(kScreenBytes + i)) == 0);
  }
}

// Every byte sent to a caller is one the emulation can carry: printable
// text, CR, LF, BEL, FF, and the emulation's own codes, well formed.
inline bool InRepertoire(std::string_view bytes, int emulation) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 32 || c == 13 || c == 10 || c == 7 || c == 12) continue;
    if (c == 27 && emulation == 1) {
      if (++i >= bytes.size() || bytes[i] != '[') return false;
      while (++i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) {
      }
      if (i >= bytes.size() || std::string_view("mHJK").find(bytes[i]) == std::string_view::npos) return false;
      continue;
    }
    if (c == 22 && emulation == 2) {
      if (++i >= bytes.size()) return false;
      switch (bytes[i]) {
        case 1:
          if (++i >= bytes.size() || static_cast<unsigned char>(bytes[i]) >= 128) return false;
          break;
        case 2:
        case 7:
          break;
        case 8:
          i += 2;
          if (i >= bytes.size()) return false;
          break;
        default:
          return false;
      }
      continue;
    }
    return false;
  }
  return true;
}
