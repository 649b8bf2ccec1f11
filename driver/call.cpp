#include "driver/call.h"

#include "driver/clock.h"
#include "driver/doorstate.h"
#include "driver/statusbar.h"
#include "driver/text.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/machine.h"
#include "platform/program.h"

std::uint16_t FossilCall(std::uint8_t function, std::uint8_t al) {
  InterruptRegisters r;
  r.AX = static_cast<std::uint16_t>((function << 8) | al);
  r.DX = static_cast<std::uint16_t>(DoorState.ComPort - 1);
  CallInterrupt(0x14, r);
  return r.AX;
}

bool FossilHandOver(std::uint8_t commType, std::int32_t handle) {
  const auto bits = static_cast<std::uint32_t>(handle);
  InterruptRegisters r;
  r.AX = static_cast<std::uint16_t>((kFossilHandOver << 8) | commType);
  r.BX = static_cast<std::uint16_t>(bits >> 16);
  r.CX = static_cast<std::uint16_t>(bits & 0xFFFF);
  r.DX = static_cast<std::uint16_t>(DoorState.ComPort - 1);
  CallInterrupt(0x14, r);
  return r.AX == 0x1954;
}

namespace {

// FOSSIL 1Bh into a 100-byte buffer; the identification text is found
// through the far pointer at bytes 4 to 7 of the record.
PString<80> ReadFossilId() {
  constexpr std::uint16_t kInfoBytes = 100;
  InterruptRegisters r;
  r.AX = 0x1B00;
  r.CX = kInfoBytes;
  r.DX = static_cast<std::uint16_t>(DoorState.ComPort - 1);
  r.ES = kTransferSegment;
  r.DI = 0;
  for (std::uint16_t i = 0; i < kInfoBytes; ++i) PokeByte(kTransferSegment, i, 0);
  CallInterrupt(0x14, r);
  auto word = [](std::uint16_t at) {
    return static_cast<std::uint16_t>(PeekByte(kTransferSegment, at) | (PeekByte(kTransferSegment, at + 1) << 8));
  };
  std::uint16_t offset = word(4);
  std::uint16_t segment = word(6);
  PString<80> id;
  for (std::uint16_t i = 0; i < 80; ++i) {
    std::uint8_t c = PeekByte(segment, static_cast<std::uint16_t>(offset + i));
    if (c == 0) break;
    id += static_cast<char>(c);
  }
  return id;
}

// A start-up message on the status row. One longer than the row is cut at
// column 80 so it never spills into the window above or below.
void StatusMessage(std::string_view text) {
  if (DoorState.StatusRow == 0) return;
  Text line = PadRight(text, 80);
  PutScreenText(1, DoorState.StatusRow, line.view().substr(0, 80), DoorState.StatusColours.StatusBaseColour);
}

// The log's start line; with no FOSSIL driver found (yet) it says so.
std::string CallStartLine(std::string_view real_name, std::uint8_t emulation) {
  const DoorStateRecord& s = DoorState;
  static constexpr const char* kEmulations[] = {"ASCII", "ANSI", "AVATAR"};
  std::string line = "start: node " + std::to_string(s.NodeNumber) + ", caller \"";
  line += real_name;
  line += "\", emulation ";
  line += emulation < 3 ? kEmulations[emulation] : std::to_string(emulation);
  if (s.BaudRate == 0) {
    line += ", link local";
  } else {
    line += ", link COM" + std::to_string(s.ComPort) + " at " + std::to_string(s.BaudRate) + " baud, ";
    line += s.FossilId.empty() ? std::string("no FOSSIL driver") : std::string(s.FossilId.view());
  }
  return line;
}

}  // namespace

void NoteCallEnd(std::string_view how) { DoorState.CallEnd = how; }

void DoorStart(std::int32_t port, std::int32_t baud, std::string_view realName, std::string_view alias,
               std::int32_t secondsLeft, std::uint8_t emulation, std::uint8_t statusRow) {
  DoorStateRecord& s = DoorState;
  s.OnBeforeStart();
  s.StatusRow = statusRow;
  s.ComPort = port <= 0 ? 1 : port;
  s.BaudRate = baud;
  s.FossilActive = true;
  const bool first_start = !s.DriverReady;
  s.DriverReady = true;
  if (s.BaudRate != 0) {
    DrawStatusBar();
    StatusMessage(" Initializing Fossil Communications Driver... ");
    s.LocalBell = false;
    if (first_start) CurrentMachine().HoldCallStartLine(CallStartLine(realName, emulation));
    if (FossilCall(0x04) == 0x1954) {
      s.FossilId = ReadFossilId();
      Text message(" Driver: ");
      message += s.FossilId;
      StatusMessage(message);
    } else {
      s.LastError = kErrFossilInit;
    }
    DelayMs(1000);
  }
  s.RealName = realName;
  s.Alias = alias;
  s.Emulation = emulation;
  s.SecondsLeft = secondsLeft > 60000 ? 59999 : secondsLeft;
  s.LastClock = ClockSeconds();
  s.IdleSeconds = 0;
  DrawStatusBar();
  if (first_start) CurrentMachine().SysopLog(CallStartLine(s.RealName.view(), s.Emulation));
  CurrentMachine().CallStarted(s.BaudRate, s.Emulation);
}

void DoorRestart(std::uint8_t statusRow) {
  const DoorStateRecord& s = DoorState;
  // Copies: DoorStart assigns these fields from its arguments.
  PString<35> real = s.RealName, alias = s.Alias;
  DoorStart(s.ComPort, s.BaudRate, real, alias, s.SecondsLeft, s.Emulation, statusRow);
}

void CheckDriverReady() {
  DoorStateRecord& s = DoorState;
  if (!s.DriverReady) {
    s.LastError = kErrNotStarted;
    return;
  }
  if (s.StatusRow != s.StatusRowDrawn) DrawStatusBar();
  s.LastError = kErrNone;
}

void DoorExit() {
  DoorStateRecord& s = DoorState;
  if (s.BaudRate != 0 && s.FossilActive) {
    FossilCall(0x08);
    DelayMs(500);
    FossilCall(0x05);
  }
  if (s.StatusRow != 0) PutScreenText(1, s.StatusRow, RepeatText(" ", 80), 7);
  if (s.ShowTitleLine && s.StatusRow == 25) PutScreenText(1, 24, RepeatText(" ", 80), 7);
  ConsoleSetFore(7);
  s.OnExit();
  const std::string how = s.CallEnd.empty() ? std::string("the door finished") : s.CallEnd;
  s.CallEnd.clear();
  CurrentMachine().SysopLog("end: " + how + ", exit code " + std::to_string(s.ExitCode & 0xFF));
  ProgramExit(s.ExitCode);
}
