#include "driver/doorstate.h"

#include "driver/environment.h"
#include "driver/input.h"
#include "platform/console.h"

DoorStateRecord DoorState;

namespace {
void DoNothing() {}
}  // namespace

void ResetDoorState() { DoorState = DoorStateRecord{}; }

void DoorDriverInit() {
  ConsoleAttr = 7;
  ResetDoorState();
  DetectMultitasker();
  DetectShare();
  CreditCheck();
  DetectVideoMode();
  DoorStateRecord& s = DoorState;
  s.OnLocalKey = KeepKey;
  s.OnRemoteKey = KeepKey;
  s.OnMinuteLeft = WarnMinuteLeft;
  s.OnCarrierLost = HandleCarrierLost;
  s.OnExit = DoNothing;
  s.OnBeforeStart = DoNothing;
}
