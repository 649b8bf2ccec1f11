// The driver's small text routines: repeating, padding, numbers, blanks
// and case. Case is that of the letters a..z alone; CP437's other letters
// stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/pstring.h"

Text RepeatText(std::string_view text, std::int16_t count);
Text PadRight(std::string_view text, std::int16_t width);
Text NumberText(std::int32_t n);
Text TwoDigits(std::int32_t n);
Text TextUpper(std::string_view text);
char CharUpper(char c);

Text StripSpaces(std::string_view text);
std::int32_t TextToNumber(std::string_view text);
// The same conversion, telling a failure apart from a 0.
std::optional<std::int32_t> ConvertNumber(std::string_view text);
Text TextLower(std::string_view text);
Text CapitaliseWords(std::string_view text);
