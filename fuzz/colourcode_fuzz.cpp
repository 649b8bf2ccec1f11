// The colour-code writer on both sides and locally, in every emulation.
#include "doorlib/colourcode.h"
#include "fuzz/fuzz_util.h"
#include "testing/sim_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SimSession session;
  session.ResetMachine();
  if (size < 1) return 0;
  const int emulation = data[0] % 3;
  // Control characters in a text are passed through as they are; what is
  // checked is what the writer itself makes of the codes.
  std::string text(AsText(data + 1, size - 1).substr(0, 255));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  session.Boot();
  session.StartRemote(static_cast<std::uint8_t>(emulation));
  WriteCoded(text);
  WriteCodedLocal(text);
  FUZZ_CHECK(InRepertoire(session.TakeSent(), emulation));
  CheckScreenBounds();
  return 0;
}
