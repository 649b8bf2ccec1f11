// DOOR.SYS and DORINFO1.DEF readers and their text routines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/pstring.h"

// Each reader opens directory + name; directory ends in a separator or is
// empty. The names are the files' usual ones unless a BBS wrote another.
void ReadDoorSys(std::string_view directory, std::string_view name = "DOOR.SYS");
void ReadDorinfo(std::string_view directory, std::string_view name = "DORINFO1.DEF");

// The drop-file formats the door reads, in the order a directory named on
// the command line is searched for them.
struct DropFileFormat {
  std::string_view name;          // as BBSes name the file; '#' is a node letter or digit
  std::string_view in_directory;  // the file looked for in a directory
  void (*read)(std::string_view directory, std::string_view name);
};
inline constexpr DropFileFormat kDropFileFormats[] = {
    {"DOOR.SYS", "DOOR.SYS", ReadDoorSys},
    {"DORINFO#.DEF", "DORINFO1.DEF", ReadDorinfo},
};

// The format a file name (in upper case) belongs to; null for none.
const DropFileFormat* DropFileFormatNamed(std::string_view name);

Text StripSpaces(std::string_view text);
std::int32_t TextToNumber(std::string_view text);
// The same conversion, telling a failure apart from a 0.
std::optional<std::int32_t> ConvertNumber(std::string_view text);
Text TextLower(std::string_view text);
Text CapitaliseWords(std::string_view text);
