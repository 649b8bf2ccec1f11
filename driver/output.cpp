#include "driver/output.h"

#include "driver/call.h"
#include "driver/emulation.h"
#include "platform/console.h"

namespace {

// What cursor moves, line clears and colours need first: a started driver
// and an emulation that has codes for them. ASCII reports that it has none
// (LastError 10); an emulation the driver does not know does nothing.
bool ReadyForCodes() {
  CheckDriverReady();
  if (DoorState.LastError != 0) return false;
  if (DoorState.Emulation == kEmulationAscii) {
    DoorState.LastError = kErrNotInAscii;
    return false;
  }
  return DoorState.Emulation <= kEmulationAvatar;
}

}  // namespace

void SendToCaller(std::uint8_t c) {
  if (DoorState.BaudRate != 0) FossilCall(0x01, c);
}

void DoorWrite(std::string_view text) {
  CheckDriverReady();
  if (DoorState.LastError != 0) return;
  for (char c : text) {
    if (DoorState.LocalEcho && (c != 7 || DoorState.LocalBell)) ConsoleWrite(std::string_view(&c, 1));
    SendToCaller(static_cast<std::uint8_t>(c));
  }
}

void DoorWriteLn(std::string_view text, std::int16_t count) {
  DoorWrite(text);
  for (int i = 0; i < count; ++i) {
    if (DoorState.LocalEcho) ConsoleWriteLn();
    SendToCaller(13);
    SendToCaller(10);
  }
}

void DoorWriteRemote(std::string_view text, std::int16_t count) {
  const bool echo = DoorState.LocalEcho;
  DoorState.LocalEcho = false;
  DoorWriteLn(text, count);
  DoorState.LocalEcho = echo;
}

void DoorClearScreen() {
  CheckDriverReady();
  if (DoorState.LastError != 0) return;
  ConsoleClear();
  DoorWriteRemote(ClearScreenCode(DoorState.Emulation), 0);
}

void DoorClearEol() {
  if (!ReadyForCodes()) return;
  DoorWriteRemote(ClearEolCode(DoorState.Emulation), 0);
  ConsoleClearEol();
}

void DoorGotoXY(std::uint8_t x, std::uint8_t y) {
  if (!ReadyForCodes()) return;
  DoorWriteRemote(GotoCode(DoorState.Emulation, x, y), 0);
  ConsoleGotoXY(x, y);
}

void DoorSetAttr(TextAttribute attr) {
  if (!ReadyForCodes()) return;
  DoorStateRecord& s = DoorState;
  RemoteColour colour{s.CurFore, s.CurBack, s.CurBlink};
  std::string code = s.Emulation == kEmulationAnsi ? AnsiSetAttr(colour, attr) : AvatarSetAttr(colour, attr);
  s.CurFore = colour.CurFore;
  s.CurBack = colour.CurBack;
  s.CurBlink = colour.CurBlink;
  DoorWriteRemote(code, 0);
  ConsoleAttr = attr;
}

void DoorSetFore(std::uint8_t colour) {
  DoorSetAttr(static_cast<TextAttribute>(DoorState.CurBack * 16 + colour));
}

void DoorSetBack(std::uint8_t colour) {
  DoorSetAttr(static_cast<TextAttribute>(colour * 16 + DoorState.CurFore));
}
