// Key input with the door's clocks and watchdogs.
#pragma once

#include "platform/pstring.h"

char DoorReadKey();
bool DoorKeyWaiting();
bool RemoteKeyWaiting();
Text TimeLeftHms();

// Hook defaults and watchdog handlers.
char KeepKey(char key);
void WarnMinuteLeft();
[[noreturn]] void HandleInactivity();
[[noreturn]] void HandleTimeUp();
void HandleCarrierLost();
