// The two GNU long options a Linux user tries first, --help and --version,
// answered before the door starts: plain text for stdout, exit code 0.
// Only as the first argument: anywhere else, and in any other spelling,
// they are DOS arguments like the rest and lead to the usage screen.
#pragma once

#include <optional>
#include <string_view>

// The text the first argument asks for, or nothing when it is not one of
// the two.
std::optional<std::string_view> LongOptionText(std::string_view first_argument);
