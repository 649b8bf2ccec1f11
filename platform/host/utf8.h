// UTF-8 both ways, one code point at a time: written out, and read back
// byte by byte as a terminal or a caller sends it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends code point cp to out in UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Whether text is UTF-8 throughout: no invalid byte, and no character cut
// short by the byte after it or by the end.
bool IsUtf8(std::string_view text);

// Reads UTF-8 one byte at a time by the standard's rule: only a
// character's shortest form is valid (no overlong forms), and surrogates
// (D800h-DFFFh) and values above 10FFFFh are no characters. An invalid
// sequence gives nothing: its bytes are dropped up to the first byte that
// cannot continue it, and that byte starts afresh, so an ASCII byte is
// never lost and a character after a broken one still counts.
class Utf8Decoder {
 public:
  enum class Step { kMore, kChar, kInvalid };
  // kChar: byte ends a character (or is ASCII), which is stored in cp.
  // kMore: byte begins or continues one. kInvalid: byte is dropped.
  Step Feed(std::uint8_t byte, char32_t& cp);
  // A character is begun and not yet complete.
  bool Pending() const { return left_ > 0; }
  // Drops a begun character.
  void Reset() { left_ = 0; }

 private:
  char32_t code_point_ = 0;
  int left_ = 0;                           // continuation bytes still to come
  std::uint8_t low_ = 0x80, high_ = 0xBF;  // the range the next continuation byte must be in
};
