// What a telnet caller sends, on arbitrary bytes: the telnet framing, the
// UTF-8 and PC key decoding behind it, and the link setting parser on the same
// bytes as a value.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "platform/host/keydecode.h"
#include "platform/host/links/com_settings.h"
#include "platform/host/links/link_charset.h"
#include "platform/host/links/telnet_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  TelnetSession session;
  std::string wire, typed, replies;
  session.Start(wire);
  // Split the input at its first byte's value, as reads would.
  const std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  session.Receive(bytes, cut, typed, replies);
  session.Receive(bytes + cut, size - cut, typed, replies);
  FUZZ_CHECK(typed.size() <= size);
  // The link's key decoder makes every form of Enter a CR: no LF is a key.
  KeyDecoder caller_keys = KeyDecoder::ForCaller();
  std::vector<std::uint8_t> pc_keys;
  caller_keys.Feed(typed, pc_keys);
  caller_keys.TimedOut(pc_keys);
  for (std::uint8_t k : pc_keys) FUZZ_CHECK(k != '\n');

  std::string keys;
  Utf8KeyDecoder decoder;
  for (char c : typed) decoder.Feed(static_cast<std::uint8_t>(c), keys);
  FUZZ_CHECK(keys.size() <= typed.size());

  // Whatever is sent goes out with every IAC doubled.
  std::string out;
  session.Send(std::string_view(bytes, size), out);
  std::size_t iacs = 0;
  for (std::size_t i = 0; i < size; ++i) iacs += data[i] == 0xFF;
  FUZZ_CHECK(out.size() == size + iacs);

  ComSetting setting;
  std::string error;
  const bool ok = ParseComSetting(std::string_view(bytes, size), setting, error);
  FUZZ_CHECK(ok == error.empty());
  if (ok && setting.kind == LinkKind::kTelnet) FUZZ_CHECK(setting.tcp_port >= 1 && setting.tcp_port <= 65535);
  return 0;
}
