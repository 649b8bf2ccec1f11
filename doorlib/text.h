// Centred and tinted lines, single-key prompts, the file test, a newline.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

Text CentreText(std::string_view text);
std::uint8_t VisibleLength(std::string_view text);
void WriteCentredTinted(std::string_view text, bool newline);
void WriteTintedLocal(std::string_view text, bool newline);
char PromptKey(std::string_view allowed);
char ReadUpperKey();
bool FileExists(std::string_view path);
void NewLine();

// The colour of a character in the tinted writers.
std::uint8_t TintColour(char c);
