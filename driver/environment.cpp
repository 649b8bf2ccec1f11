#include "driver/environment.h"

#include "driver/doorstate.h"
#include "driver/input.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/program.h"

namespace {
constexpr std::uint8_t kNone = 0, kDesqview = 1, kOs2 = 2, kWindows = 3;
}

void DetectMultitasker() {
  InterruptRegisters r;
  r.AX = 0x3000;
  CallInterrupt(0x21, r);
  if (r.AL() >= 10) DoorState.Multitasker = kOs2;

  if (DoorState.Multitasker == kNone) {
    r = {};
    r.AX = 0x2B01;
    r.CX = 0x4445;  // "DE"
    r.DX = 0x5351;  // "SQ"
    CallInterrupt(0x21, r);
    if (r.AL() != 0xFF) {
      r = {};
      r.AX = 0xDE0B;
      r.BX = 0x0200;  // interface level 2.00
      CallInterrupt(0x15, r);
      DoorState.Multitasker = kDesqview;
    }
  }

  if (DoorState.Multitasker == kNone) {
    r = {};
    r.AX = 0x1600;
    CallInterrupt(0x2F, r);
    std::uint8_t al = r.AL();
    if (al != 0x00 && al != 0x80 && al != 0x01 && al != 0xFF) DoorState.Multitasker = kWindows;
  }
}

void DetectShare() {
  InterruptRegisters r;
  r.AX = 0x1000;
  CallInterrupt(0x2F, r);
  DoorState.ShareLoaded = r.AL() == 0xFF;
}

void CreditCheck() {
  InterruptRegisters r;
  r.AX = 0x1200;
  CallInterrupt(0x16, r);
  if ((r.AL() & 0x01) == 0) return;
  ConsoleWrite("Quibbet door driver -- written for Linux BBS nodes by the Quibbet project.");
  ConsoleWriteLn();
  DelayMs(2500);
  ConsoleWriteLn();
}

void DetectVideoMode() {
  InterruptRegisters r;
  r.AX = 0x0F00;
  CallInterrupt(0x10, r);
  DoorState.MonoVideo = r.AL() == 7;
  DoorState.StatusColours = DoorState.MonoVideo ? kMonoStatusColours : kColourStatusColours;
}

void ReleaseTimeSlice() {
  InterruptRegisters r;
  switch (DoorState.Multitasker) {
    case kDesqview:
      r.AX = 0x1000;
      CallInterrupt(0x15, r);
      break;
    case kOs2:
    case kWindows:
      r.AX = 0x1680;
      CallInterrupt(0x2F, r);
      break;
    case kNone:
      // Plain DOS would spin here; we wait for a key, a byte from the
      // caller or the next clock second instead, so an idle door is free,
      // and tell the machine when the watchdogs are next due, so a door
      // that nobody watches can sleep until then.
      CurrentMachine().WaitIdle(SecondsUntilDue());
      break;
    default:
      break;
  }
}
