// The driver's text routines: repeating, padding, numbers and case.
#include "driver/text.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(DriverTextTest, RepeatPadNumbersUpper) {
  struct Case {
    const char* name;
    std::function<Text()> actual;
    std::string expected;
  };
  const Case cases[] = {
      {"RepeatText space 80", [] { return RepeatText(" ", 80); }, std::string(80, ' ')},
      {"RepeatText ab 3", [] { return RepeatText("ab", 3); }, "ababab"},
      {"RepeatText count 0", [] { return RepeatText("ab", 0); }, ""},
      {"RepeatText count -1", [] { return RepeatText("ab", -1); }, ""},
      {"RepeatText cut at 255", [] { return RepeatText("abc", 100); },
       [] {
         std::string s;
         for (int i = 0; i < 85; ++i) s += "abc";
         return s;
       }()},
      {"RepeatText empty text", [] { return RepeatText("", 5); }, ""},
      {"PadRight 1:05 to 6", [] { return PadRight("1:05", 6); }, "1:05  "},
      {"PadRight already wider", [] { return PadRight("abcdef", 3); }, "abcdef"},
      {"PadRight exact width", [] { return PadRight("abc", 3); }, "abc"},
      {"PadRight negative width", [] { return PadRight("abc", -4); }, "abc"},
      {"PadRight empty to 80", [] { return PadRight("", 80); }, std::string(80, ' ')},
      {"PadRight past 255", [] { return PadRight("x", 300); }, "x" + std::string(254, ' ')},
      {"NumberText 0", [] { return NumberText(0); }, "0"},
      {"NumberText 115200", [] { return NumberText(115200); }, "115200"},
      {"NumberText -5", [] { return NumberText(-5); }, "-5"},
      {"NumberText lowest", [] { return NumberText(INT32_MIN); }, "-2147483648"},
      {"TwoDigits 7", [] { return TwoDigits(7); }, "07"},
      {"TwoDigits 0", [] { return TwoDigits(0); }, "00"},
      {"TwoDigits 10", [] { return TwoDigits(10); }, "10"},
      {"TwoDigits 123", [] { return TwoDigits(123); }, "123"},
      {"TwoDigits -5 stays", [] { return TwoDigits(-5); }, "-5"},
      {"TwoDigits -12", [] { return TwoDigits(-12); }, "-12"},
      {"TextUpper letters only", [] { return TextUpper("john Smith-2 {z}"); }, "JOHN SMITH-2 {Z}"},
      {"TextUpper leaves CP437 alone", [] { return TextUpper("\x84\x94 \x81"); }, "\x84\x94 \x81"},
      {"TextUpper empty", [] { return TextUpper(""); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual().str(), c.expected);
  }
}

// ---------------------------------------------------------------- numbers

TEST(TextToNumberTest, Table) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    std::string text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"decimal", "2400", 2400},
      {"hex upper", "$1F", 31},
      {"hex lower", "$1f", 31},
      {"minus", "-5", -5},
      {"plus", "+5", 5},
      {"leading blanks", "  7", 7},
      {"leading zeros", "00012", 12},
      {"signed hex", "-$1", -1},
      {"trailing letter", "7x", 0},
      {"trailing blank", "7 ", 0},
      {"empty", "", 0},
      {"blanks only", "   ", 0},
      {"sign only", "-", 0},
      {"dollar only", "$", 0},
      {"blank after the sign", "- 5", 0},
      {"leading tab is no blank", "\t7", 0},
      {"C hex prefix", "0x1F", 0},
      {"not a hex digit", "$G", 0},
      {"largest", "2147483647", kMax},
      {"one past the largest", "2147483648", 0},
      {"smallest", "-2147483648", kMin},
      {"one below the smallest", "-2147483649", 0},
      {"overflow", "99999999999", 0},
      {"eight hex digits: the bit pattern", "$FFFFFFFF", -1},
      {"eight hex digits: the sign bit", "$80000000", kMin},
      {"largest hex", "$7FFFFFFF", kMax},
      {"leading hex zeros are not significant", "$0000000001", 1},
      {"nine significant hex digits", "$100000000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextToNumber(c.text), c.expected);
  }
}

TEST(TextToNumberTest, ConvertNumberTellsAFailureFromZero) {
  EXPECT_EQ(ConvertNumber("0"), std::optional<std::int32_t>(0));
  EXPECT_EQ(ConvertNumber("$00"), std::optional<std::int32_t>(0));
  EXPECT_EQ(ConvertNumber("-12"), std::optional<std::int32_t>(-12));
  EXPECT_EQ(ConvertNumber(""), std::nullopt);
  EXPECT_EQ(ConvertNumber("1x"), std::nullopt);
  EXPECT_EQ(ConvertNumber("2147483648"), std::nullopt);
}

// ---------------------------------------------------------------- texts

TEST(DriverTextTest, StripSpacesAndTextLower) {
  struct Case {
    const char* name;
    std::string text;
    std::string stripped;
    std::string lower;
  };
  const Case cases[] = {
      {"empty", "", "", ""},
      {"blanks everywhere", " 24 00 ", "2400", " 24 00 "},
      {"blanks only", "    ", "", "    "},
      {"tabs stay", "\t1\t", "\t1\t", "\t1\t"},
      {"letters", "JOHN Smith", "JOHNSmith", "john smith"},
      {"next to the letters", "@[`{", "@[`{", "@[`{"},
      {"CP437 letters stay", "\x8E\x99\x9A", "\x8E\x99\x9A", "\x8E\x99\x9A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StripSpaces(c.text).str(), c.stripped);
    EXPECT_EQ(TextLower(c.text).str(), c.lower);
  }
}

TEST(DriverTextTest, CapitaliseWordsTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"upper case", "JOHN SMITH", "John Smith"},
      {"hyphen and blanks", "mary-jane van der berg", "Mary-Jane Van Der Berg"},
      {"apostrophe", "o'neil", "O'Neil"},
      {"digit first", "2nd", "2nd"},
      {"digit is no boundary", "r2d2 unit", "R2d2 Unit"},
      {"tilde is no boundary", "a~b", "A~b"},
      {"leading blank", " john", " John"},
      {"dots", "j.r.r. tolkien", "J.R.R. Tolkien"},
      {"CP437 letter is no boundary", "\x8E" "bc", "\x8E" "bc"},
      {"control character is no boundary", "a\tb", "A\tb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CapitaliseWords(c.text).str(), c.expected);
  }
}

TEST(DriverTextTest, CapitaliseWordsBoundaryCharacters) {
  auto is_boundary = [](int c) {
    return (c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 125);
  };
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    std::string text = "x"s + static_cast<char>(c) + "a";
    Text got = CapitaliseWords(text);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], 'X');
    const char lowered = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
    EXPECT_EQ(got[1], lowered);
    EXPECT_EQ(got[2], is_boundary(c) ? 'A' : 'a');
  }
}

}  // namespace
