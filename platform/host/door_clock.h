// The door's clock on Linux: the local time is read once, when the door
// starts, and from then on advanced by the monotonic clock. The date and
// time of day stay those of the sysop's zone at the start, and the door's
// counters (time left, idle time) move only as real time passes: a
// summer-time change or a step of the system clock never moves them.
#pragma once

#include <cstdint>

#include "platform/machine.h"

class DoorClock {
 public:
  DoorClock();  // reads the local time and the monotonic clock

  // The door's local time now, in ms since 1970-01-01 00:00 as if the
  // local time were UTC.
  std::int64_t LocalMs() const;
  DosDateTime Now() const;

 private:
  std::int64_t start_local_ms_ = 0;
  std::int64_t start_monotonic_ms_ = 0;
};
