// UTF-8 on the caller's side of a link, CP437 on the door's, for callers on
// modern terminals that do not speak the PC character set. Control bytes
// (CR, LF, ESC, BEL, the AVATAR codes and their arguments, all below 80h)
// pass untouched both ways.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/cp437.h"
#include "platform/host/utf8.h"

// Appends the caller's form of door bytes: below 80h as they are, the rest
// as the UTF-8 of the glyph the PC shows for them.
void AppendCallerUtf8(std::string_view door_bytes, std::string& out);

// Turns what a UTF-8 terminal sends back into PC bytes: ASCII as it is,
// a character the PC has as its byte; characters the PC lacks and invalid
// sequences (Utf8Decoder's rule) are dropped. A sequence may arrive split
// across reads.
class Utf8KeyDecoder {
 public:
  void Feed(std::uint8_t byte, std::string& out);

 private:
  Utf8Decoder utf8_;
};
