// The whole door on the sim: a remote caller from a DORINFO1.DEF sends a
// random stream of keys, clock jumps and carrier drops. The door must always
// end with a defined exit code, keep to the screen and to its emulation.
#include <string>

#include "door/quibbet.h"
#include "fuzz/fuzz_util.h"
#include "testing/sim_session.h"

namespace {
// The sim's start time, 2 March 2026 12:00:00, in seconds since 1970.
const std::int64_t kStart = DaysFromCivil(2026, 3, 2) * 86400 + 12 * 3600;
const char kQuestions[] =
    "Have you ever eaten dessert first?\r\n|14Colour |1 codes|\r\n`1FQuestion three\r\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SimSession session;
  session.ResetMachine();
  if (size < 2) return 0;
  const int emulation = data[0] % 3;
  const int minutes = data[1];
  session.WriteFile("QUESTION.DAT", kQuestions);
  session.WriteFile("DORINFO1.DEF", "BBS\r\nSYSOP\r\nX\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nFUZZ\r\nCALLER\r\nHERE\r\n" +
                                        std::to_string(emulation) + "\r\n100\r\n" + std::to_string(minutes) + "\r\n");
  session.Boot("/N2 /DC:\\DORINFO1.DEF", false);
  std::int64_t at = 0;
  for (std::size_t i = 2; i + 1 < size; i += 2) {
    const std::uint8_t op = data[i], arg = data[i + 1];
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        session.sim.RemoteBytes(std::string(1, static_cast<char>(arg)), at);
        break;
      case 3:
        at += arg * 1000;  // the caller pauses
        break;
      case 4:
        session.sim.CarrierAt(arg % 2 == 0, at);
        break;
      case 5:
        // The sysop sets the clock up to two hours either way.
        session.sim.ClockAt(CivilFromSeconds(kStart + at / 1000 + (arg - 128) * 60), at);
        break;
      case 6:
        session.sim.LocalKeys(std::string(1, static_cast<char>(arg)), at);
        break;
      default:
        at += arg;
        break;
    }
  }
  session.sim.limit_ms = at + 24LL * 3600 * 1000;
  RunResult r = session.Run(QuibbetMain);
  FUZZ_CHECK(r.ended);
  FUZZ_CHECK(r.code == 0 && !r.runtime_error);
  FUZZ_CHECK(InRepertoire(session.TakeSent(), emulation));
  CheckScreenBounds();
  return 0;
}
