// What each terminal emulation sends for an operation: pure functions from
// (state, operation) to the caller's bytes.
#pragma once

#include <cstdint>
#include <string>

enum : std::uint8_t { kEmulationAscii = 0, kEmulationAnsi = 1, kEmulationAvatar = 2 };

// The colour last sent to the caller.
struct RemoteColour {
  std::uint8_t CurFore = 0;  // plus 128 after a blinking colour
  std::uint8_t CurBack = 0;
  bool CurBlink = false;
};

// The colour change for attr; updates colour as the caller now has it.
std::string AnsiSetAttr(RemoteColour& colour, std::uint8_t attr);
std::string AvatarSetAttr(RemoteColour& colour, std::uint8_t attr);
// Empty where the emulation has no such code.
std::string ClearScreenCode(std::uint8_t emulation);
std::string ClearEolCode(std::uint8_t emulation);
std::string GotoCode(std::uint8_t emulation, std::uint8_t x, std::uint8_t y);
