// The driver's clock, read from the DOS date and time.
#pragma once

#include <cstdint>

// The clock in seconds, leap days counted (1 January 1980 00:00 reads
// 86,400), wrapping in 32 bits: only the difference of two readings is used.
std::int32_t ClockSeconds();

inline constexpr std::uint16_t DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
