// The door driver's one state record, its hooks and its start-up defaults.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pstring.h"

// One byte: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
using TextAttribute = std::uint8_t;

using KeyHook = char (*)(char);
using DoorProc = void (*)();

// Driver error codes kept in LastError.
enum : std::uint8_t {
  kErrNone = 0,
  kErrNotStarted = 1,
  kErrFossilInit = 2,
  kErrDropFile = 9,
  kErrNotInAscii = 10,
};

struct StatusColourSet {
  TextAttribute StatusBaseColour;
  TextAttribute StatusLabelColour;
  TextAttribute TimeLeftColour;
  TextAttribute TimeUpColour;
  TextAttribute IdleColour;
  TextAttribute IdleWarnColour;
  TextAttribute NodeColour;
  TextAttribute RealNameColour;
  TextAttribute AliasColour;
  TextAttribute BaudColour;
  TextAttribute MultitaskerColour;
  TextAttribute EmulationColour;
  TextAttribute TitleLineColour;

  bool operator==(const StatusColourSet&) const = default;
};

inline constexpr StatusColourSet kColourStatusColours = {27, 25, 27, 28, 27, 154, 25, 30, 31, 25, 25, 25, 27};
inline constexpr StatusColourSet kMonoStatusColours = {112, 112, 112, 112, 112, 112, 112,
                                                       112, 112, 112, 112, 112, 112};

// The start values are the member defaults below, stated nowhere else:
// DoorDriverInit starts from a fresh record and adds only what start-up
// detects (multitasker, SHARE, video mode and its colours) and the hooks.
struct DoorStateRecord {
  // Caller and call.
  PString<35> RealName;
  PString<35> Alias;
  std::uint8_t Emulation = 0;
  std::int32_t SecondsLeft = 0;
  std::uint8_t NodeNumber = 1;
  bool ShowNode = false;

  // Communications.
  std::int32_t ComPort = 0;
  std::int32_t BaudRate = 0;
  bool DriverReady = false;
  bool FossilActive = false;
  PString<80> FossilId;
  std::uint8_t LastError = 0;
  std::uint8_t ExitCode = 0;

  // Clocks and watchdogs.
  std::int32_t LastClock = 0;
  std::int32_t IdleSeconds = 0;
  std::uint16_t InactivityLimit = 180;
  bool MinuteWarned = false;
  bool IdleWarned = false;
  char KeyRead = 0;

  // Local screen and remote output.
  std::uint8_t StatusRow = 25;
  std::uint8_t StatusRowDrawn = 0;
  std::uint8_t StatusExtraLines = 1;
  bool ShowTitleLine = false;
  StatusColourSet StatusColours = kColourStatusColours;
  bool MonoVideo = false;
  bool LocalBell = true;
  bool LocalEcho = true;
  std::uint8_t CurFore = 0;
  std::uint8_t CurBack = 0;
  bool CurBlink = false;

  // Environment.
  std::uint8_t Multitasker = 0;
  bool ShareLoaded = false;

  // Door identity: the driver's own until the door sets its own.
  PString<25> DoorTitle = "Door";
  PString<8> DoorVersion = "0.00";
  PString<20> DoorAuthor;
  PString<20> DoorCopyright;

  // Hooks.
  KeyHook OnLocalKey = nullptr;
  KeyHook OnRemoteKey = nullptr;
  DoorProc OnMinuteLeft = nullptr;
  DoorProc OnCarrierLost = nullptr;
  DoorProc OnExit = nullptr;
  DoorProc OnBeforeStart = nullptr;

  // How the call is ending, for the log line of DoorExit; empty: the door
  // finished.
  std::string CallEnd;

  bool operator==(const DoorStateRecord&) const = default;
};

extern DoorStateRecord DoorState;

// The record back at its defaults, hooks unset and nothing detected.
void ResetDoorState();
// ResetDoorState, then the environment detection and the hooks' start-up
// targets.
void DoorDriverInit();
