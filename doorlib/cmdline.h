// The command line: drop file, node, local login, usage; and the string
// routines it uses.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

// The library's variables, with their start values; ParseCommandLine
// starts from a fresh record.
struct CommandLineRecord {
  Text DoorName;
  bool LocalMode = false;
  bool ClearScreens = true;
  bool PausePrompt = true;
  Text DropPath;

  bool operator==(const CommandLineRecord&) const = default;
};

extern CommandLineRecord CommandLine;
void ResetCommandLine();

// The variables by their own names, as the parser and the screens use them.
extern Text& DoorName;
extern bool& LocalMode;
extern bool& ClearScreens;
extern bool& PausePrompt;
extern Text& DropPath;

void ParseCommandLine(std::string_view name);
// Only the doors named VELK and BRANTOL (exactly) take /C and /P.
bool DoorTakesScreenOptions();

Text UpperCase(std::string_view text);
Text TrimLeftChar(std::string_view text, char ch);
Text TrimRightChar(std::string_view text, char ch);
Text TrimChar(std::string_view text, char ch);
Text FileNamePart(std::string_view path);
Text DirectoryPart(std::string_view path);
std::int32_t ParseNumber(std::string_view text);
