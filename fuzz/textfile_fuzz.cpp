// Text-file line reading: QUESTION.DAT and the drop files.
#include <fstream>

#include "fuzz/fuzz_util.h"
#include "platform/dosfiles.h"
#include "testing/sim_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SimSession session;
  session.ResetMachine();
  session.Boot("", false);
  session.WriteFile("QUESTION.DAT", AsText(data, size));
  TextFile file;
  FUZZ_CHECK(file.Open("question.dat") == kDosOk);
  Text line;
  std::size_t lines = 0;
  // Past the end every read gives an empty line; a bounded loop shows it.
  for (std::size_t n = 0; n < size + 3; ++n) {
    FUZZ_CHECK(file.ReadLine(line) == kDosOk);
    FUZZ_CHECK(line.size() <= 255);
    FUZZ_CHECK(line.view().find_first_of("\r\n\x1a") == std::string_view::npos);
    if (!line.empty()) ++lines;
  }
  FUZZ_CHECK(lines <= size);
  FUZZ_CHECK(file.Close() == kDosOk);
  return 0;
}
