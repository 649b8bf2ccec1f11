// Key input with the door's clocks and watchdogs.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

char DoorReadKey();
bool DoorKeyWaiting();
bool RemoteKeyWaiting();
Text TimeLeftHms();
// Whole clock seconds from the last clock step until a watchdog of
// DoorReadKey has something to do though no key comes: the inactivity
// warning or timeout, the one-minute warning, the time's end. 0 when that
// is due at this step already.
std::int32_t SecondsUntilDue();

// Hook defaults and watchdog handlers.
char KeepKey(char key);
void WarnMinuteLeft();
[[noreturn]] void HandleInactivity();
[[noreturn]] void HandleTimeUp();
void HandleCarrierLost();
