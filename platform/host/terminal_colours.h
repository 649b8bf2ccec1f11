// Which colours the terminal the program runs on can show, asked of its
// terminfo description once at the start.
#pragma once

#include <cstdint>

struct HostSettings;

// Video mode for the terminal the program runs on: 7 (monochrome) when
// NO_COLOR is set or the terminal has fewer than 8 colours (or fewer than
// the 64 colour pairs for them), else 3. The terminal is TERM's, or in a
// remote run the sysop's terminal (QUIBBET_LOCAL) when one is named.
std::uint8_t HostVideoMode(bool remote_run, const HostSettings& settings);
