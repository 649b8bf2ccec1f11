// The command line: drop file, node, local login, usage; and the string
// routines it uses.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

extern Text DoorName;
extern bool LocalMode;
extern bool ClearScreens;
extern bool PausePrompt;
extern Text DropPath;

void ParseCommandLine(std::string_view name);

Text UpperCase(std::string_view text);
Text TrimLeftChar(std::string_view text, char ch);
Text TrimRightChar(std::string_view text, char ch);
Text TrimChar(std::string_view text, char ch);
Text FileNamePart(std::string_view path);
Text DirectoryPart(std::string_view path);
std::int32_t ParseNumber(std::string_view text);
