// The library's fixed screens: any-key bar, missing-file and driver
// warnings, usage and exit screens.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

void PressAnyKey();
[[noreturn]] void ReportMissingFile(std::string_view name);
[[noreturn]] void ShowUsage();
void ReportDriverError();
[[noreturn]] void ShowExitScreen();
Text RepeatChar(char ch, int count);
