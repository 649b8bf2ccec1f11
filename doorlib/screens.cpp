#include "doorlib/screens.h"

#include <algorithm>

#include "doorlib/cmdline.h"
#include "doorlib/colourcode.h"
#include "doorlib/text.h"
#include "driver/call.h"
#include "driver/doorstate.h"
#include "driver/input.h"
#include "driver/output.h"
#include "driver/text.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/program.h"

Text RepeatChar(char ch, int count) {
  return RepeatText(std::string_view(&ch, 1), static_cast<std::int16_t>(std::clamp(count, 0, 255)));
}

void PressAnyKey() {
  NewLine();
  WriteCoded(CentreText("|01\xB0\xB1\xB2|17|15 Press any key to continue |16|01\xB2\xB1\xB0"));
  DoorReadKey();
}

void ReportMissingFile(std::string_view name) {
  DoorClearScreen();
  Text warning("|12WARNING: I cannot find |11");
  warning += name;
  warning += "|12.";
  WriteCoded(CentreText(warning));
  NewLine();
  WriteCoded(CentreText("|10Please notify your sysop of this error immediately."));
  NewLine();
  PressAnyKey();
  NoteCallEnd(std::string(name) + " not found");
  DoorExit();
}

void ShowUsage() {
  const DoorStateRecord& s = DoorState;
  ConsoleClear();
  NewLine();
  Text title(s.DoorTitle);
  title += " v";
  title += s.DoorVersion;
  WriteTintedLocal(title, true);
  WriteTintedLocal("Copyright (c) the Quibbet project. Free to run on any BBS.", true);
  WriteTintedLocal("More doors and utilities for Linux BBS nodes: https://quibbet.example.org/", true);
  WriteTintedLocal(RepeatChar('=', 72), true);
  NewLine();
  Text line("|03Example: |13");
  line += DoorName;
  line += ".EXE /DD:\\BBS\\DOOR.SYS |07(single-line BBS)";
  WriteCodedLocal(line);
  line = "|03         |13";
  line += DoorName;
  line += ".EXE /N%1 /DD:\\BBS\\NODE%1\\DORINFO1.DEF |07(multiline BBS)";
  WriteCodedLocal(line);
  NewLine();
  WriteCodedLocal("|14Other command line parameters:");
  WriteCodedLocal("|15/N |02- |12Node number |02(|11if required|02)");
  WriteCodedLocal("|15/D |02- |12Full path and filename of dropfile");
  WriteCodedLocal("|15/L |02- |12Run in local mode");
  if (DoorTakesScreenOptions()) {
    WriteCodedLocal("|15/C |02- |12Toggles screen clearing |02(|11default: |14on|02)");
    WriteCodedLocal("|15/P |02- |12Toggles \"pause prompt\"  |02(|11default: |14on|02)");
  }
  WriteCodedLocal("|15/? |02- |12This help screen");
  NewLine();
  WriteTintedLocal("For more information about the command line switches, please consult", true);
  WriteTintedLocal("the sysop documentation.", true);
  // The sysop reads which command line was refused, cut to a log line.
  std::string given;
  for (int n = 1; n <= ParamCount() && given.size() < 200; ++n) {
    if (n > 1) given += ' ';
    given += ParamStr(n).view();
  }
  if (given.size() > 200) given = given.substr(0, 200) + "...";
  CurrentMachine().SysopLog("end: usage screen (command line \"" + given + "\"), exit code 0");
  ProgramExit(0);
}

void ReportDriverError() {
  const char* warning = nullptr;
  const char* why = nullptr;  // for the sysop's log
  switch (DoorState.LastError) {
    case kErrNotStarted:
      warning = "|12WARNING: |14FOSSIL driver not initialized!|07";
      why = "driver warning: communications not started";
      break;
    case kErrFossilInit:
      warning = "|12WARNING: |14Error initializing FOSSIL driver!|07";
      why = "driver warning: the FOSSIL driver did not initialise";
      break;
    case kErrDropFile:
      warning = "|12WARNING: |14System can't find |13DORINFO1.DEF|14, |13DOOR.SYS|14, or |13CHDOOR.DAT!|07";
      why = "driver warning: drop file not found";
      break;
    case kErrNotInAscii:
      warning = "|12WARNING: |14Function not compatible with user's screen mode!|07";
      why = "driver warning: not available in ASCII";
      break;
    default:
      return;
  }
  NoteCallEnd(why);
  ConsoleClear();
  NewLine();
  if (DoorState.DriverReady) {
    WriteCoded(warning);
  } else {
    WriteCodedLocal(warning);
  }
  DoorExit();
}

void ShowExitScreen() {
  const Text rule = RepeatChar('\xC4', 75);
  if (ClearScreens) DoorClearScreen();
  DoorGotoXY(1, 9);
  WriteCentredTinted(rule, true);
  Text title(DoorState.DoorTitle);
  title += " ";
  title += DoorState.DoorVersion;
  WriteCentredTinted(title, true);
  WriteCentredTinted("Copyright (c) the Quibbet project, makers of fine doors", true);
  WriteCentredTinted("Door driver: the Quibbet door driver for Linux BBS nodes", true);
  WriteCentredTinted(rule, true);
  NewLine();
  PressAnyKey();
  DoorExit();
}
