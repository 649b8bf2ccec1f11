// Drop files as BBSes write them, for tests: every line of a DOOR.SYS, a
// DORINFO1.DEF or a DOOR32.SYS with ordinary values, the interesting ones
// chosen by name. The lines and their ordinary values are in
// testing/dropfiles/, which the Python scripts read too; a value left
// unset here is the one there.
// Tests change single lines of the vector and join it with the line end
// they need.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DoorSysValues {
  std::optional<std::string> port = std::nullopt;      // line 1
  std::optional<std::string> baud = std::nullopt;      // line 2
  std::optional<std::string> node = std::nullopt;      // line 4
  std::optional<std::string> name = std::nullopt;      // line 10
  std::optional<std::string> seconds = std::nullopt;   // line 18
  std::optional<std::string> minutes = std::nullopt;   // line 19
  std::optional<std::string> graphics = std::nullopt;  // line 20
};

struct DorinfoValues {
  std::optional<std::string> port = std::nullopt;        // line 4
  std::optional<std::string> baud = std::nullopt;        // line 5
  std::optional<std::string> first_name = std::nullopt;  // line 7
  std::optional<std::string> last_name = std::nullopt;   // line 8
  std::optional<std::string> emulation = std::nullopt;   // line 10
  std::optional<std::string> minutes = std::nullopt;     // line 12
};

struct Door32Values {
  std::optional<std::string> comm_type = std::nullopt;  // line 1: 0 local, 1 serial, 2 telnet
  std::optional<std::string> handle = std::nullopt;     // line 2: descriptor of the line or socket
  std::optional<std::string> baud = std::nullopt;       // line 3
  std::optional<std::string> real_name = std::nullopt;  // line 6
  std::optional<std::string> alias = std::nullopt;      // line 7
  std::optional<std::string> minutes = std::nullopt;    // line 9
  std::optional<std::string> emulation = std::nullopt;  // line 10: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 max
  std::optional<std::string> node = std::nullopt;       // line 11
};

// The 52 lines of a DOOR.SYS; element 0 is line 1.
std::vector<std::string> DoorSysLines(const DoorSysValues& values = {});
// The 13 lines of a DORINFO1.DEF; element 0 is line 1.
std::vector<std::string> DorinfoLines(const DorinfoValues& values = {});
// The 11 lines of a DOOR32.SYS; element 0 is line 1.
std::vector<std::string> Door32Lines(const Door32Values& values = {});

// File content: every line followed by eol.
std::string JoinLines(const std::vector<std::string>& lines, std::string_view eol = "\r\n");
// Shorthands for each.
std::string DoorSysFile(const DoorSysValues& values = {}, std::string_view eol = "\r\n");
std::string DorinfoFile(const DorinfoValues& values = {}, std::string_view eol = "\r\n");
std::string Door32File(const Door32Values& values = {}, std::string_view eol = "\r\n");
