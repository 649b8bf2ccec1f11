// Drop files as BBSes write them, for tests: every line of a DOOR.SYS, a
// DORINFO1.DEF or a DOOR32.SYS with ordinary values, the interesting ones
// chosen by name.
// Tests change single lines of the vector and join it with the line end
// they need.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct DoorSysValues {
  std::string port = "COM1:";       // line 1
  std::string baud = "38400";       // line 2
  std::string node = "1";           // line 4
  std::string name = "JOHN SMITH";  // line 10
  std::string seconds = "3600";     // line 18
  std::string minutes = "60";       // line 19
  std::string graphics = "GR";      // line 20
};

struct DorinfoValues {
  std::string port = "COM1";               // line 4
  std::string baud = "38400 BAUD,N,8,1";   // line 5
  std::string first_name = "JOHN";         // line 7
  std::string last_name = "SMITH";         // line 8
  std::string emulation = "1";             // line 10
  std::string minutes = "60";              // line 12
};

struct Door32Values {
  std::string comm_type = "2";       // line 1: 0 local, 1 serial, 2 telnet
  std::string handle = "5";          // line 2: descriptor of the line or socket
  std::string baud = "38400";        // line 3
  std::string real_name = "Jane Doe";  // line 6
  std::string alias = "JD";          // line 7
  std::string minutes = "60";        // line 9
  std::string emulation = "1";       // line 10: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 max
  std::string node = "1";            // line 11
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
