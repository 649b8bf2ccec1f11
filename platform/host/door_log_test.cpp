// The log's line formats: in the file a timestamp with its offset from
// UTC, the program and its process; to syslog what glibc's syslog() sent,
// so the journal shows the same as before; one line whatever the text holds.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/host/door_log.h"

namespace {

// A local time as localtime_r gives it.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second, long gmtoff) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_gmtoff = gmtoff;
  return local;
}

TEST(DoorLog, FileLineFormat) {
  const std::tm local = LocalTime(2026, 12, 22, 19, 30, 5, 3600);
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

TEST(DoorLog, FileLineOffsetsFromUtc) {
  const struct {
    long gmtoff;
    const char* stamp;
  } cases[] = {
      {0, "2027-01-03T00:00:00+00:00"},
      {-(3 * 3600 + 30 * 60), "2027-01-03T00:00:00-03:30"},
      {5 * 3600 + 45 * 60, "2027-01-03T00:00:00+05:45"},
      {-10 * 3600, "2027-01-03T00:00:00-10:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DoorLogFileLine("x", LocalTime(2027, 1, 3, 0, 0, 0, c.gmtoff), 7),
              std::string(c.stamp) + " quibbet[7]: x\n")
        << c.gmtoff;
}

TEST(DoorLog, SyslogDatagramFormat) {
  const struct {
    const char* name;
    int month, day;
    LogLevel level;
    std::string text;
    std::string datagram;
  } cases[] = {
      {"event at info", 12, 22, LogLevel::kEvent, "end: carrier lost, exit code 0",
       "<14>Dec 22 09:05:07 quibbet[42]: end: carrier lost, exit code 0"},
      {"error at err, a day of one digit", 1, 3, LogLevel::kError, "QUIBBET_COM1=x: bad",
       "<11>Jan  3 09:05:07 quibbet[42]: QUIBBET_COM1=x: bad"},
      {"control characters", 6, 30, LogLevel::kEvent, "caller \"A\nB\x1b\"",
       "<14>Jun 30 09:05:07 quibbet[42]: caller \"A?B?\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DoorSyslogDatagram(c.text, c.level, LocalTime(2026, c.month, c.day, 9, 5, 7, 0), 42), c.datagram)
        << c.name;
}

}  // namespace
