#include "platform/host/links/link_charset.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/keydecode.h"

namespace {

TEST(LinkCharset, DoorBytesAsUtf8) {
  const struct {
    const char* name;
    std::string door;
    std::string caller;
  } cases[] = {
      {"ASCII as it is", "Hello\r\n", "Hello\r\n"},
      {"control bytes pass: ANSI, AVATAR, BEL", "\x1b[1;33m\x16\x01\x0e\x07\x0c", "\x1b[1;33m\x16\x01\x0e\x07\x0c"},
      {"box drawing", "\xC4\xB3\xDA", "\u2500\u2502\u250C"},
      {"accents and blocks", "\x82\xDB\xB0", "\u00E9\u2588\u2591"},
      {"FFh is a no-break space, not IAC", "\xFF", "\u00A0"},
      {"7Fh passes", "\x7F", "\x7F"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCallerUtf8(c.door, out);
    EXPECT_EQ(out, c.caller) << c.name;
  }
}

TEST(LinkCharset, Utf8KeysAsPcBytes) {
  const struct {
    const char* name;
    std::string typed;
    std::string door;
  } cases[] = {
      {"ASCII and control keys", "yN\r\x1b[A\x03", "yN\r\x1b[A\x03"},
      {"two-byte letters", "\u00E9\u00FC", "\x82\x81"},
      {"three-byte box drawing", "\u2500", "\xC4"},
      {"no-break space", "\u00A0", "\xFF"},
      {"not on the PC: dropped", "a\u20ACb\U0001F600c", "abc"},
      {"overlong forms dropped", "\xC1\x81" "\xE0\x80\xB9" "x", "x"},
      {"stray continuation dropped", "\x80\xBFy", "y"},
      {"cut-short sequence: next byte counts", "\xE2\x94n", "n"},
      {"invalid lead bytes dropped", "\xF8\xFE\xFFz", "z"},
      {"glyphs of control bytes never become control keys", "\u263A\u2190", ""},
  };
  for (const auto& c : cases) {
    Utf8KeyDecoder decoder;
    std::string out;
    for (char ch : c.typed) decoder.Feed(static_cast<std::uint8_t>(ch), out);
    EXPECT_EQ(out, c.door) << c.name;
  }
}

TEST(LinkCharset, EveryHighByteComesBackAsItself) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string utf8;
    AppendCallerUtf8(std::string(1, static_cast<char>(b)), utf8);
    Utf8KeyDecoder decoder;
    std::string back;
    for (char ch : utf8) decoder.Feed(static_cast<std::uint8_t>(ch), back);
    EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << std::hex << b;
  }
}

}  // namespace
