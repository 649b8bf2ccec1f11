#include "driver/clock.h"

#include "platform/interrupts.h"

std::int32_t ClockSeconds() {
  InterruptRegisters date;
  date.AX = 0x2A00;
  CallInterrupt(0x21, date);
  InterruptRegisters time;
  time.AX = 0x2C00;
  CallInterrupt(0x21, time);
  const std::int64_t year = date.CX;
  const std::uint32_t month = date.DH();
  const std::uint32_t day = date.DL();
  const std::uint32_t days_before = month >= 1 && month <= 12 ? DaysBeforeMonth[month - 1] : 0;
  // Leap days count, those before this year and this year's 29 February
  // once it is past: so the midnight that ends 29 February steps one second
  // like every other midnight, instead of falling back a day.
  const auto leap_days_to = [](std::int64_t y) { return y / 4 - y / 100 + y / 400; };  // in years 1..y
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const std::int64_t leap_days = leap_days_to(year - 1) - leap_days_to(1979) + (leap && month > 2 ? 1 : 0);
  const auto days = static_cast<std::uint32_t>((year - 1980) * 365 + leap_days + days_before + day);
  // Unsigned arithmetic wraps as the 32-bit two's-complement sum would.
  std::uint32_t t = days * 86400u + time.CH() * 3600u + time.CL() * 60u + time.DH();
  return static_cast<std::int32_t>(t);
}
