// Civil date arithmetic (proleptic Gregorian, no time zones): the sim's
// virtual clock and the host's door clock count seconds and turn them
// into DOS dates and times with it.
#pragma once

#include <cstdint>

#include "platform/machine.h"

// Days from 1970-01-01 to the date.
std::int64_t DaysFromCivil(int year, int month, int day);
// The date and time (hundredths 0) of a count of seconds since 1970-01-01.
DosDateTime CivilFromSeconds(std::int64_t seconds_since_1970);
