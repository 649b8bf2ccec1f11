// The local status bar and the cell writer under it.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/doorstate.h"
#include "platform/pstring.h"

void DrawStatusBar();
void PutScreenText(std::uint8_t column, std::uint8_t row, std::string_view text, TextAttribute attribute);
