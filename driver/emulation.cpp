#include "driver/emulation.h"

namespace {
constexpr const char* kAnsiFore[16] = {"0;30;", "0;34;", "0;32;", "0;36;", "0;31;", "0;35;", "0;33;", "0;",
                                       "1;30;", "1;34;", "1;32;", "1;36;", "1;31;", "1;35;", "1;33;", "1;37;"};
constexpr const char* kAnsiBack[8] = {"40", "44", "42", "46", "41", "45", "43", "47"};
constexpr char kEsc = 27, kCtrlV = 22;
}  // namespace

std::string AnsiSetAttr(RemoteColour& colour, std::uint8_t attr) {
  std::string seq{kEsc, '['};
  if (colour.CurBlink) seq += "0;";
  const bool blink = attr >= 128;
  if (blink) attr = static_cast<std::uint8_t>(attr - 128);
  colour.CurBlink = blink;
  const std::uint8_t fore = attr % 16;
  const std::uint8_t back = attr / 16;
  if (colour.CurFore != fore) seq += kAnsiFore[fore];
  seq += kAnsiBack[back];
  if (blink) seq += ";5";
  seq += 'm';
  colour.CurFore = static_cast<std::uint8_t>(fore + (blink ? 128 : 0));
  colour.CurBack = back;
  return seq;
}

std::string AvatarSetAttr(RemoteColour& colour, std::uint8_t attr) {
  const bool blink = attr >= 128;
  if (blink) attr = static_cast<std::uint8_t>(attr - 128);
  colour.CurBlink = blink;
  std::string seq{kCtrlV, 1, static_cast<char>(attr)};
  if (blink) seq += std::string{kCtrlV, 2};
  colour.CurFore = static_cast<std::uint8_t>(attr % 16 + (blink ? 128 : 0));
  colour.CurBack = attr / 16;
  return seq;
}

std::string ClearScreenCode(std::uint8_t emulation) {
  switch (emulation) {
    case kEmulationAscii:
    case kEmulationAvatar:
      return "\f";
    case kEmulationAnsi:
      // Clear alone leaves the cursor where it was on xterm-like terminals;
      // ANSI-BBS terminals home it. Homing it here gives one screen on both.
      return std::string{kEsc} + "[2J" + kEsc + "[H";
    default:
      return "";
  }
}

std::string ClearEolCode(std::uint8_t emulation) {
  switch (emulation) {
    case kEmulationAnsi:
      return std::string{kEsc} + "[K";
    case kEmulationAvatar:
      return std::string{kCtrlV, 7};
    default:
      return "";
  }
}

std::string GotoCode(std::uint8_t emulation, std::uint8_t x, std::uint8_t y) {
  switch (emulation) {
    case kEmulationAnsi:
      return std::string{kEsc, '['} + std::to_string(y) + ";" + std::to_string(x) + "H";
    case kEmulationAvatar:
      return std::string{kCtrlV, 8, static_cast<char>(y), static_cast<char>(x)};
    default:
      return "";
  }
}
