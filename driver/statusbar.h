// The local status bar, the cell writer under it, and the driver's small
// text routines.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/doorstate.h"
#include "platform/pstring.h"

void DrawStatusBar();
void PutScreenText(std::uint8_t column, std::uint8_t row, std::string_view text, TextAttribute attribute);

Text RepeatText(std::string_view text, std::int16_t count);
Text PadRight(std::string_view text, std::int16_t width);
Text NumberText(std::int32_t n);
Text TwoDigits(std::int32_t n);
Text TextUpper(std::string_view text);
