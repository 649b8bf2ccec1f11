// UTF-8 on the caller's side of a link, CP437 on the door's, for callers on
// modern terminals that do not speak the PC character set. Control bytes
// (CR, LF, ESC, BEL, the AVATAR codes and their arguments, all below 80h)
// pass untouched both ways. What the caller sends back is undone in the
// link's key decoder (Utf8KeyDecoder, keydecode.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/cp437.h"

// Appends the caller's form of door bytes: below 80h as they are, the rest
// as the UTF-8 of the glyph the PC shows for them.
void AppendCallerUtf8(std::string_view door_bytes, std::string& out);
