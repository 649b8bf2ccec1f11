#include "driver/dropfile.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "driver/call.h"
#include "driver/doorstate.h"
#include "driver/emulation.h"
#include "driver/text.h"
#include "platform/dosfiles.h"

namespace {

// Opens directory + name; on failure LastError 9 and nothing else changes.
bool OpenDropFile(TextFile& file, std::string_view directory, std::string_view name) {
  Text path(directory);
  path += name;
  // SHARE's deny-write mode has no counterpart here: the door only reads.
  if (file.Open(path) != kDosOk) {
    DoorState.LastError = kErrDropFile;
    return false;
  }
  return true;
}

// The port digit: the line's fourth character alone; a shorter line gives 0.
std::int32_t PortDigit(const Text& line) {
  return line.size() >= 4 ? TextToNumber(line.view().substr(3, 1)) : 0;
}

}  // namespace

const DropFileFormat* DropFileFormatNamed(std::string_view name) {
  for (const DropFileFormat& format : kDropFileFormats) {
    if (name.size() != format.name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      const char c = name[i];
      same = format.name[i] == '#' ? (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') : c == format.name[i];
    }
    if (same) return &format;
  }
  return nullptr;
}

void ReadDoorSys(std::string_view directory, std::string_view name) {
  TextFile file;
  if (!OpenDropFile(file, directory, name)) return;
  DoorStateRecord& s = DoorState;
  Text line;
  for (int n = 1; n <= 20; ++n) {
    ReadLineOrDie(file, line);
    switch (n) {
      case 1:
        s.ComPort = PortDigit(line);
        break;
      case 2:
        s.BaudRate = TextToNumber(StripSpaces(line));
        if (s.ComPort == 0) s.BaudRate = 0;
        break;
      case 4:
        s.NodeNumber = static_cast<std::uint8_t>(TextToNumber(StripSpaces(line)) & 0xFF);
        break;
      case 10:
        s.RealName = line;
        s.Alias = line;
        break;
      case 18:
        s.SecondsLeft = TextToNumber(StripSpaces(line));
        break;
      case 20:
        s.Emulation = TextUpper(line) == "GR" ? 1 : 0;
        break;
      default:
        break;
    }
  }
  CloseTextOrDie(file);
}

void ReadDorinfo(std::string_view directory, std::string_view name) {
  TextFile file;
  if (!OpenDropFile(file, directory, name)) return;
  DoorStateRecord& s = DoorState;
  Text line, first;
  for (int n = 1; n <= 12; ++n) {
    ReadLineOrDie(file, line);
    switch (n) {
      case 4:
        s.ComPort = PortDigit(line);
        break;
      case 5:
        s.BaudRate = TextToNumber(line.view().substr(0, line.view().find(' ')));
        break;
      case 7:
        first = line;
        break;
      case 8: {
        Text full = first;
        if (!line.empty()) {
          full += " ";
          full += line;
        }
        s.RealName = CapitaliseWords(PString<35>(full));
        s.Alias = s.RealName;
        break;
      }
      case 10:
        s.Emulation = static_cast<std::uint8_t>(TextToNumber(line) & 0xFF);
        break;
      case 12:
        s.SecondsLeft =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(TextToNumber(line)) * 60u);
        break;
      default:
        break;
    }
  }
  CloseTextOrDie(file);
}

namespace {

// DOOR32.SYS comm types.
enum : std::int32_t { kCommLocal = 0, kCommSerial = 1, kCommTelnet = 2 };
// The rate shown for a remote call whose drop file gives none.
constexpr std::int32_t kDoor32DefaultBaud = 38400;

std::optional<std::int32_t> Door32Number(const Text& line) { return ConvertNumber(StripSpaces(line)); }

// 0 ASCII, 1 ANSI, 2 AVATAR; RIP (3) and "maximum graphics" (4) callers
// have ANSI terminals; anything else gets plain ASCII.
std::uint8_t Door32Emulation(std::optional<std::int32_t> value) {
  switch (value.value_or(0)) {
    case 1:
    case 3:
    case 4:
      return kEmulationAnsi;
    case 2:
      return kEmulationAvatar;
    default:
      return kEmulationAscii;
  }
}

}  // namespace

void ReadDoor32Sys(std::string_view directory, std::string_view name) {
  TextFile file;
  if (!OpenDropFile(file, directory, name)) return;
  DoorStateRecord& s = DoorState;
  Text line;
  std::optional<std::int32_t> comm_type, handle;
  for (int n = 1; n <= 11; ++n) {
    ReadLineOrDie(file, line);
    switch (n) {
      case 1:
        comm_type = Door32Number(line);
        break;
      case 2:
        handle = Door32Number(line);
        break;
      case 3:
        s.BaudRate = Door32Number(line).value_or(0);
        break;
      case 6:
        s.RealName = line;
        break;
      case 7:
        s.Alias = line;
        break;
      case 9: {
        // Minutes to seconds without wrapping: a huge figure stays huge.
        const std::int64_t seconds = std::int64_t{Door32Number(line).value_or(0)} * 60;
        s.SecondsLeft = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            seconds, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
        break;
      }
      case 10:
        s.Emulation = Door32Emulation(Door32Number(line));
        break;
      case 11:
        s.NodeNumber = static_cast<std::uint8_t>(Door32Number(line).value_or(0) & 0xFF);
        break;
      default:
        break;
    }
  }
  CloseTextOrDie(file);
  if (s.RealName.empty()) s.RealName = s.Alias;
  if (s.Alias.empty()) s.Alias = s.RealName;
  if (comm_type == kCommLocal) {
    s.ComPort = 0;
    s.BaudRate = 0;
    return;
  }
  // Any other comm type is a remote call on COM1, through the link the
  // sysop set for it unless the BBS passed its descriptor down.
  s.ComPort = 1;
  if (s.BaudRate <= 0) s.BaudRate = kDoor32DefaultBaud;
  // A negative handle (ENiGMA writes -1) or none at all passes nothing.
  if ((comm_type == kCommSerial || comm_type == kCommTelnet) && handle.value_or(-1) >= 0)
    FossilHandOver(static_cast<std::uint8_t>(*comm_type), *handle);
}
