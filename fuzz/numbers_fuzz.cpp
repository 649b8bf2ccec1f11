// The text-to-number conversions behind drop-file lines, /N and colour codes.
#include "doorlib/cmdline.h"
#include "driver/text.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);
  const auto converted = ConvertNumber(text);
  FUZZ_CHECK(TextToNumber(text) == converted.value_or(0));
  FUZZ_CHECK(ParseNumber(text) == TextToNumber(text));
  if (converted && text.find('$') == std::string_view::npos) {
    // A decimal that converts prints back to itself (without blanks and "+").
    std::string_view t = text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
    std::string expected = (negative && t != "0" ? "-" : "") + std::string(t);
    FUZZ_CHECK(std::to_string(*converted) == expected);
  }
  return 0;
}
