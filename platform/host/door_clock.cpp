#include "platform/host/door_clock.h"

#include <ctime>

#include "platform/calendar.h"
#include "platform/host/wait.h"

DoorClock::DoorClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  start_monotonic_ms_ = MonotonicMs();
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  const int second = local.tm_sec < 59 ? local.tm_sec : 59;  // DOS knows no leap second
  start_local_ms_ =
      (DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 + local.tm_hour * 3600 +
       local.tm_min * 60 + second) * 1000 +
      ts.tv_nsec / 1000000;
}

std::int64_t DoorClock::LocalMs() const { return start_local_ms_ + (MonotonicMs() - start_monotonic_ms_); }

DosDateTime DoorClock::Now() const {
  const std::int64_t ms = LocalMs();
  const std::int64_t whole = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  DosDateTime t = CivilFromSeconds(whole);
  t.hundredths = static_cast<int>((ms - whole * 1000) / 10);
  return t;
}
