// Texts with inline colour codes: "|" and two characters giving 0-31, or a
// backtick and two hexadecimal digits giving a whole attribute.
#pragma once

#include <string_view>

void WriteCoded(std::string_view text);
void WriteCodedLocal(std::string_view text);
