// DOOR.SYS and DORINFO1.DEF readers and their text routines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/pstring.h"

void ReadDoorSys(std::string_view directory);
void ReadDorinfo(std::string_view directory);

Text StripSpaces(std::string_view text);
std::int32_t TextToNumber(std::string_view text);
// The same conversion, telling a failure apart from a 0.
std::optional<std::int32_t> ConvertNumber(std::string_view text);
Text TextLower(std::string_view text);
Text CapitaliseWords(std::string_view text);
