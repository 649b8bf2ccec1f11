#include "platform/host/links/link_charset.h"

#include "platform/host/cp437.h"
#include "platform/host/utf8.h"

void AppendCallerUtf8(std::string_view door_bytes, std::string& out) {
  for (char c : door_bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      AppendUtf8(out, kCp437ToUnicode[byte]);
    }
  }
}
