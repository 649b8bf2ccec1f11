// DOOR.SYS, DORINFO1.DEF and DOOR32.SYS readers.
#pragma once

#include <cstdint>
#include <string_view>


// Each reader opens directory + name; directory ends in a separator or is
// empty. The names are the files' usual ones unless a BBS wrote another.
void ReadDoorSys(std::string_view directory, std::string_view name = "DOOR.SYS");
void ReadDorinfo(std::string_view directory, std::string_view name = "DORINFO1.DEF");
// DOOR32.SYS: comm type 0 is a local call; a serial (1) or telnet (2) call
// hands its descriptor to the FOSSIL port of COM1 before it opens.
void ReadDoor32Sys(std::string_view directory, std::string_view name = "DOOR32.SYS");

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
    // Last: a BBS that writes every drop file into the node's directory
    // passes its DOOR32.SYS handle only to doors that ask for that file.
    {"DOOR32.SYS", "DOOR32.SYS", ReadDoor32Sys},
};

// The format a file name (in upper case) belongs to; null for none.
const DropFileFormat* DropFileFormatNamed(std::string_view name);
