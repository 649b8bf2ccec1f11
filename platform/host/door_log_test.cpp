// The log file's line format: a timestamp with its offset from UTC, the
// program and its process, and one line whatever the text holds.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/host/door_log.h"

namespace {

TEST(DoorLog, FileLineFormat) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 22;
  local.tm_hour = 19;
  local.tm_min = 30;
  local.tm_sec = 5;
  local.tm_gmtoff = 3600;
  const struct {
    const char* name;
    std::string text;
    std::string line;
  } cases[] = {
      {"plain", "end: carrier lost, exit code 0",
       "2026-12-22T19:30:05+01:00 quibbet[42]: end: carrier lost, exit code 0\n"},
      {"control characters", "caller \"A\r\nB\x1b[2J\x7f\"", "2026-12-22T19:30:05+01:00 quibbet[42]: caller \"A??B?[2J?\"\n"},
      {"UTF-8 kept", "caller \"J\xC3\xBCrgen\"", "2026-12-22T19:30:05+01:00 quibbet[42]: caller \"J\xC3\xBCrgen\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoorLogFileLine(c.text, local, 42), c.line) << c.name;
}

}  // namespace
