#include "driver/doorstate.h"

#include "driver/input.h"
#include "platform/console.h"

DoorStateRecord DoorState;

namespace {
void DoNothing() {}
}  // namespace

void DoorDriverInit() {
  DoorStateRecord& s = DoorState;
  ConsoleAttr = 7;
  s.DriverReady = false;
  s.ComPort = 0;
  s.BaudRate = 0;
  s.FossilActive = false;
  s.RealName = "";
  s.Alias = "";
  s.Emulation = 0;
  s.SecondsLeft = 0;
  s.Multitasker = 0;
  DetectMultitasker();
  DetectShare();
  s.CurBlink = false;
  s.LastError = kErrNone;
  s.ExitCode = 0;
  s.LocalEcho = true;
  s.InactivityLimit = 180;
  s.CurBack = 0;
  s.CurFore = 0;
  s.ShowNode = false;
  s.NodeNumber = 1;
  s.LocalBell = true;
  s.StatusRowDrawn = 0;
  s.StatusRow = 25;
  s.StatusExtraLines = 1;
  s.ShowTitleLine = false;
  s.IdleWarned = false;
  s.MinuteWarned = false;
  CreditCheck();
  DetectVideoMode();
  s.OnLocalKey = KeepKey;
  s.OnRemoteKey = KeepKey;
  s.OnMinuteLeft = WarnMinuteLeft;
  s.OnCarrierLost = HandleCarrierLost;
  s.OnExit = DoNothing;
  s.OnBeforeStart = DoNothing;
  // The driver's own identity, until the door sets its own.
  s.DoorTitle = "Door";
  s.DoorVersion = "0.00";
  s.DoorAuthor = "";
  s.DoorCopyright = "";
}
