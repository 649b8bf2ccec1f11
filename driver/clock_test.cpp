// The driver's clock: seconds since 1980, leap days counted, wrapping in
// 32 bits.
#include "driver/clock.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace {

// Booted on the fixture's sim, then read on a fresh one set to each case's time.
class ClockTest : public SimTest {
 protected:
  void SetUp() override {
    Boot();
    SetMachine(&machine);
  }
  SimMachine machine;
};

TEST_F(ClockTest, StepsAcrossDaysMonthsAndYears) {
  struct Case {
    const char* name;
    DosDateTime from;
    DosDateTime to;  // one second later on the wall clock, or where the sysop set it
    std::int32_t step;
  };
  const Case cases[] = {
      {"midnight", {2026, 3, 2, 23, 59, 59}, {2026, 3, 3, 0, 0, 0}, 1},
      {"end of January", {2026, 1, 31, 23, 59, 59}, {2026, 2, 1, 0, 0, 0}, 1},
      {"end of April", {2026, 4, 30, 23, 59, 59}, {2026, 5, 1, 0, 0, 0}, 1},
      {"end of February, common year", {2026, 2, 28, 23, 59, 59}, {2026, 3, 1, 0, 0, 0}, 1},
      {"28 February of a leap year", {2024, 2, 28, 23, 59, 59}, {2024, 2, 29, 0, 0, 0}, 1},
      {"the midnight that ends 29 February", {2024, 2, 29, 23, 59, 59}, {2024, 3, 1, 0, 0, 0}, 1},
      {"29 February 2000", {2000, 2, 29, 23, 59, 59}, {2000, 3, 1, 0, 0, 0}, 1},
      {"2100 is no leap year", {2100, 2, 28, 23, 59, 59}, {2100, 3, 1, 0, 0, 0}, 1},
      {"1 March of a leap year to the next", {2024, 3, 1, 0, 0, 0}, {2025, 3, 1, 0, 0, 0}, 365 * 86400},
      {"end of a leap year", {2024, 12, 31, 23, 59, 59}, {2025, 1, 1, 0, 0, 0}, 1},
      {"end of a common year", {2025, 12, 31, 23, 59, 59}, {2026, 1, 1, 0, 0, 0}, 1},
      {"32-bit wrap", {2048, 1, 18, 3, 14, 7}, {2048, 1, 18, 3, 14, 8}, 1},
      {"year end after the wrap", {2048, 12, 31, 23, 59, 59}, {2049, 1, 1, 0, 0, 0}, 1},
      {"a minute", {2026, 3, 2, 12, 0, 59}, {2026, 3, 2, 12, 1, 0}, 1},
      {"an hour", {2026, 3, 2, 12, 59, 59}, {2026, 3, 2, 13, 0, 0}, 1},
      {"sysop sets the clock back an hour", {2026, 3, 2, 12, 0, 0}, {2026, 3, 2, 11, 0, 1}, -3599},
      {"sysop sets the clock a day on", {2026, 3, 2, 12, 0, 0}, {2026, 3, 3, 12, 0, 1}, 86401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine = SimMachine();
    machine.SetStartTime(c.from);
    const std::int32_t a = ClockSeconds();
    machine.ClockAt(c.to, 1000);
    machine.Advance(1000);
    const std::int32_t b = ClockSeconds();
    EXPECT_EQ(static_cast<std::int32_t>(static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a)), c.step);
  }
}

TEST_F(ClockTest, Readings) {
  struct Case {
    const char* name;
    DosDateTime when;
    std::int32_t reading;
  };
  const Case cases[] = {
      {"start of 1980", {1980, 1, 1, 0, 0, 0}, 86400},
      {"every field weighted, 1980's leap day too", {1981, 3, 1, 1, 2, 3}, 31536000 + 86400 + 60 * 86400 + 3723},
      {"29 February", {1980, 2, 29, 0, 0, 0}, 60 * 86400},
      {"1 March of a leap year", {1980, 3, 1, 0, 0, 0}, 61 * 86400},
      {"last reading before the wrap", {2048, 1, 18, 3, 14, 7}, INT32_MAX},
      {"first reading after the wrap", {2048, 1, 18, 3, 14, 8}, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine = SimMachine();
    machine.SetStartTime(c.when);
    EXPECT_EQ(ClockSeconds(), c.reading);
  }
}

}  // namespace
