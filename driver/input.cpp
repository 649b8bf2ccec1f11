#include "driver/input.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "driver/call.h"
#include "driver/clock.h"
#include "driver/doorstate.h"
#include "driver/environment.h"
#include "driver/output.h"
#include "driver/statusbar.h"
#include "driver/text.h"
#include "platform/console.h"
#include "platform/program.h"

namespace {

constexpr char kBel = 7;

// m div 60 ":" m mod 60 as two digits, from a magnitude.
Text MinutesSeconds(std::int64_t m) {
  Text t = NumberText(static_cast<std::int32_t>(m / 60));
  t += ":";
  t += TwoDigits(static_cast<std::int32_t>(m % 60));
  return t;
}

std::int64_t Magnitude(std::int32_t n) { return std::llabs(static_cast<long long>(n)); }

void ShowFigure(std::uint8_t column, std::string_view text, TextAttribute colour) {
  if (DoorState.StatusRow != 0) PutScreenText(column, DoorState.StatusRow, text, colour);
}

void ClockStep() {
  DoorStateRecord& s = DoorState;
  const std::int32_t reading = ClockSeconds();
  // The difference wraps in 32 bits, like the reading itself.
  const auto step = static_cast<std::int32_t>(static_cast<std::uint32_t>(reading) -
                                              static_cast<std::uint32_t>(s.LastClock));
  s.LastClock = reading;
  s.SecondsLeft = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.SecondsLeft) - static_cast<std::uint32_t>(step));
  s.IdleSeconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.IdleSeconds) + static_cast<std::uint32_t>(step));
}

void TakeKey() {
  DoorStateRecord& s = DoorState;
  if (!DoorKeyWaiting()) {
    ReleaseTimeSlice();
    return;
  }
  if (ConsoleKeyPressed()) {
    s.KeyRead = s.OnLocalKey(ConsoleReadKey());
  } else {
    s.KeyRead = s.OnRemoteKey(static_cast<char>(FossilCall(0x02) & 0xFF));
  }
  s.IdleSeconds = 0;
}

void WatchInactivity() {
  DoorStateRecord& s = DoorState;
  const std::int32_t limit = s.InactivityLimit;
  if (s.IdleSeconds >= limit) HandleInactivity();
  if (s.IdleSeconds >= limit - 60) {
    ShowFigure(65, MinutesSeconds(s.IdleSeconds), s.StatusColours.IdleWarnColour);
    if (!s.IdleWarned) {
      DoorWrite(std::string{kBel, kBel});
      DelayMs(500);
      DoorWrite(std::string{kBel});
      s.IdleWarned = true;
    }
    return;
  }
  // Below the warning phase an idle figure may be negative (after the
  // clock fell back); it then reads 0:00 like any short pause.
  ShowFigure(65, s.IdleSeconds > 15 ? MinutesSeconds(s.IdleSeconds) : Text("0:00"), s.StatusColours.IdleColour);
}

void WatchTimeLeft() {
  DoorStateRecord& s = DoorState;
  if (s.SecondsLeft <= 0) {
    Text figure("-");
    figure += MinutesSeconds(Magnitude(s.SecondsLeft));
    ShowFigure(74, PadRight(figure, 6), s.StatusColours.TimeUpColour);
    HandleTimeUp();
  }
  if (s.SecondsLeft <= 60) {
    if (!s.MinuteWarned) s.OnMinuteLeft();
  } else {
    s.MinuteWarned = false;
  }
  ShowFigure(74, PadRight(MinutesSeconds(s.SecondsLeft), 6), s.StatusColours.TimeLeftColour);
}

void WatchCarrier() {
  if (DoorState.BaudRate == 0) return;
  if ((FossilCall(0x03) & 0x80) == 0) DoorState.OnCarrierLost();
}

}  // namespace

char DoorReadKey() {
  DoorStateRecord& s = DoorState;
  CheckDriverReady();
  if (s.LastError != 0) return 0;
  s.KeyRead = 0;
  s.IdleWarned = false;
  do {
    ClockStep();
    TakeKey();
    WatchInactivity();
    WatchTimeLeft();
    WatchCarrier();
  } while (s.KeyRead == 0);
  return s.KeyRead;
}

bool DoorKeyWaiting() { return ConsoleKeyPressed() || RemoteKeyWaiting(); }

bool RemoteKeyWaiting() {
  CheckDriverReady();
  if (DoorState.LastError != 0) return false;
  if (DoorState.BaudRate == 0) return false;
  return (FossilCall(0x03) & 0x0100) != 0;
}

Text TimeLeftHms() {
  const std::int64_t m = Magnitude(DoorState.SecondsLeft);
  Text t(DoorState.SecondsLeft < 0 ? "-" : "");
  t += TwoDigits(static_cast<std::int32_t>(m / 3600));  // hours above 99 take more digits
  t += ":";
  t += TwoDigits(static_cast<std::int32_t>(m % 3600 / 60));
  t += ":";
  t += TwoDigits(static_cast<std::int32_t>(m % 60));
  return t;
}

std::int32_t SecondsUntilDue() {
  const DoorStateRecord& s = DoorState;
  const std::int64_t idle = s.IdleSeconds, limit = s.InactivityLimit, left = s.SecondsLeft;
  std::int64_t idle_due = limit - idle;  // the timeout
  // The warning phase's beeps come once per DoorReadKey, at its first pass there.
  if (idle < limit - 60) {
    idle_due = limit - 60 - idle;
  } else if (!s.IdleWarned) {
    idle_due = 0;
  }
  std::int64_t time_due = left - 60;  // the one-minute warning
  if (left <= 60) time_due = s.MinuteWarned ? left : 0;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::min(idle_due, time_due), 0, INT32_MAX));
}

char KeepKey(char key) { return key; }

void WarnMinuteLeft() {
  DoorWrite(std::string{kBel, kBel});
  const TextAttribute saved = ConsoleAttr;
  DoorSetAttr(12);
  DoorWriteLn("\r\n* You have less then 1 minute left online!", 1);
  DoorSetAttr(saved);
  DoorState.MinuteWarned = true;
}

void HandleInactivity() {
  NoteCallEnd("keyboard inactivity timeout");
  DoorSetAttr(12);
  DoorWriteLn("\r\n* Keyboard inactivity timeout!", 1);
  DoorExit();
}

void HandleTimeUp() {
  NoteCallEnd("time limit exceeded");
  DoorSetAttr(12);
  DoorWriteLn(TimeLeftHms(), 1);
  DoorWriteLn("\r\n* Daily time limit has been exceeded!", 1);
  DoorExit();
}

void HandleCarrierLost() {
  NoteCallEnd("carrier lost");
  DoorState.FossilActive = false;
  ConsoleSetFore(12);
  ConsoleWrite("\r\n* Lost Carrier!");
  ConsoleWriteLn();
  DoorExit();
}
