// Whole door runs on the sim, from the command line to the exit code.
#include "door/quibbet.h"
#include "testing/fixture.h"

namespace {

class SessionTest : public SimTest {};

TEST_F(SessionTest, LocalRunAllNoScoresHundred) {
  std::string questions;
  for (int i = 1; i <= 50; ++i) questions += "Question " + std::to_string(i) + "?\r\n";
  WriteFile("QUESTION.DAT", questions);
  Boot("/L", false);
  sim.LocalKeys("Alice\rYN" + std::string(50, 'n') + "\x1b" + "x");
  RunResult r = Run(QuibbetMain);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  for (int y = 1; y <= 25; ++y) std::printf("%02d|%s|\n", y, RowText(y).c_str());
}

}  // namespace
