// The command line, with a drop file and local keys that may or may not fit.
#include "doorlib/cmdline.h"
#include "driver/doorstate.h"
#include "fuzz/fuzz_util.h"
#include "testing/sim_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SimSession session;
  session.ResetMachine();
  const std::string_view input = AsText(data, size);
  const std::size_t cut = input.find('\n');
  const std::string tail(input.substr(0, cut));
  session.WriteFile("DOOR.SYS", "COM1:\r\n38400\r\n\r\n1\r\n\r\n\r\n\r\n\r\n\r\nA Caller\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n600\r\n\r\nGR\r\n");
  session.Boot(tail);
  if (cut != std::string_view::npos) session.sim.LocalKeys(std::string(input.substr(cut + 1)));
  try {
    RunResult r = session.Run([] { ParseCommandLine("QUIBBET"); });
    if (r.ended) {
      FUZZ_CHECK(r.code == 0 || r.code == 255);
    } else {
      FUZZ_CHECK(DoorState.DriverReady && DoorState.LastError == 0);
    }
  } catch (const SimStuck&) {
    // A local login waiting for a name that never comes: a defined wait.
  }
  CheckScreenBounds();
  return 0;
}
