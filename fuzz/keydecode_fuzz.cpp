// The escape-sequence decoder of the host keyboard and of the caller's
// links on arbitrary terminal bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "platform/host/keydecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Bit 0: UTF-8; bit 1: the caller's side, whose NUL and Ctrl-C pass as they are.
  const bool caller = (data[0] & 2) != 0;
  KeyDecoder decoder = caller ? KeyDecoder::ForCaller() : KeyDecoder(data[0] & 1);
  std::vector<std::uint8_t> keys;
  for (std::size_t i = 1; i < size; ++i) {
    // A byte of 0xFE stands for a pause long enough to end a sequence.
    if (data[i] == 0xFE) {
      decoder.TimedOut(keys);
      continue;
    }
    decoder.Feed(data[i], keys);
  }
  decoder.TimedOut(keys);
  FUZZ_CHECK(!decoder.Waiting());
  // An LF is an Enter or the rest of one, never a key of its own.
  FUZZ_CHECK(std::find(keys.begin(), keys.end(), 10) == keys.end());
  // Whatever a terminal string holds, up to its bound, it gives no key:
  // the input inside an OSC, with the bytes that end one (and the local
  // break) left out.
  KeyDecoder inside = caller ? KeyDecoder::ForCaller() : KeyDecoder(data[0] & 1);
  std::vector<std::uint8_t> none;
  inside.Feed(std::string("\x1b]"), none);
  std::size_t held = 0;
  for (std::size_t i = 1; i < size && held < kMaxDroppedBytes; ++i) {
    if (data[i] == 0x07 || data[i] == 0x1B || data[i] == 0x03) continue;
    inside.Feed(data[i], none);
    ++held;
  }
  inside.Feed(0x07, none);
  FUZZ_CHECK(none.empty() && !inside.Pending());
  if (caller) return 0;
  // An extended key is always 0 followed by a scan code, never a lone 0.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != 0) continue;
    FUZZ_CHECK(i + 1 < keys.size() && keys[i + 1] != 0);
    ++i;
  }
  FUZZ_CHECK(std::find(keys.begin(), keys.end(), 3) == keys.end());  // Ctrl-C is a break, never a key
  return 0;
}
