// Drop files as BBSes write them, for tests: every line of a DOOR.SYS or a
// DORINFO1.DEF with ordinary values, the interesting ones chosen by name.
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

// The 52 lines of a DOOR.SYS; element 0 is line 1.
std::vector<std::string> DoorSysLines(const DoorSysValues& values = {});
// The 13 lines of a DORINFO1.DEF; element 0 is line 1.
std::vector<std::string> DorinfoLines(const DorinfoValues& values = {});

// File content: every line followed by eol.
std::string JoinLines(const std::vector<std::string>& lines, std::string_view eol = "\r\n");
// Shorthands for the two.
std::string DoorSysFile(const DoorSysValues& values = {}, std::string_view eol = "\r\n");
std::string DorinfoFile(const DorinfoValues& values = {}, std::string_view eol = "\r\n");
