#include "doorlib/cmdline.h"

#include "doorlib/screens.h"
#include "doorlib/text.h"
#include "driver/call.h"
#include "driver/doorstate.h"
#include "driver/dropfile.h"
#include "driver/text.h"
#include "platform/console.h"
#include "platform/dosfiles.h"
#include "platform/machine.h"
#include "platform/program.h"

CommandLineRecord CommandLine;
Text& DoorName = CommandLine.DoorName;
bool& LocalMode = CommandLine.LocalMode;
bool& ClearScreens = CommandLine.ClearScreens;
bool& PausePrompt = CommandLine.PausePrompt;
Text& DropPath = CommandLine.DropPath;

void ResetCommandLine() { CommandLine = CommandLineRecord{}; }

Text UpperCase(std::string_view text) { return TextUpper(text); }

Text TrimLeftChar(std::string_view text, char ch) {
  while (!text.empty() && text.front() == ch) text.remove_prefix(1);
  return Text(text);
}

Text TrimRightChar(std::string_view text, char ch) {
  while (!text.empty() && text.back() == ch) text.remove_suffix(1);
  return Text(text);
}

Text TrimChar(std::string_view text, char ch) { return TrimRightChar(TrimLeftChar(text, ch), ch); }

namespace {
// Linux BBSes hand over paths with "/"; it separates like the backslash.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

Text FileNamePart(std::string_view path) {
  Text t = TrimChar(path, ' ');
  std::string_view v = t;
  for (std::size_t i = v.size(); i > 0; --i) {
    if (IsSeparator(v[i - 1])) return Text(v.substr(i));
  }
  return t;
}

Text DirectoryPart(std::string_view path) {
  Text t = TrimChar(path, ' ');
  std::string_view v = t;
  for (std::size_t i = v.size(); i > 0; --i) {
    if (IsSeparator(v[i - 1])) return Text(v.substr(0, i));
  }
  return Text();
}

std::int32_t ParseNumber(std::string_view text) { return TextToNumber(text); }

namespace {

void LocalLogin() {
  ConsoleClear();
  Text banner("* ");
  banner += DoorState.DoorTitle;
  banner += " Local Login";
  WriteTintedLocal(banner, true);
  WriteTintedLocal("* Enter your name: ", false);
  Text user = ConsoleReadLine();
  if (user.empty()) user = "Sysop";
  DoorStart(0, 0, user, user, 57600, 1, 25);
}

// A path that names a directory: it ends in a separator, or is one.
bool NamesDirectory(const Text& path, const Text& name) {
  if (path.empty()) return false;
  return name.empty() || (DosFindFirst(path, 0x10) && !DosFindFirst(path, 0x00));
}

bool FolderIsThere(std::string_view path) {
  FileKind kind;
  return DosStat(path, kind) == kDosOk && kind == FileKind::kDirectory;
}

// Nothing the door can read: the drop-file warning follows, and the sysop's
// log says why (with the path as given), rather than a call that starts
// with no time.
void RefuseDropFile(std::string_view given, bool directory) {
  DoorState.LastError = kErrDropFile;
  std::string wanted;
  for (const DropFileFormat& format : kDropFileFormats) {
    if (!wanted.empty()) wanted += ", ";
    wanted += directory ? format.in_directory : format.name;
    if (!directory && format.name.find('#') != std::string_view::npos) wanted += " (# the node)";
  }
  std::string line = "drop file \"" + std::string(given) + "\": ";
  if (directory && !FolderIsThere(given))
    line += "no such folder";
  else
    line += directory ? "a directory holding none of " + wanted
                      : "not one the door reads (" + wanted + ", or a directory holding one)";
  CurrentMachine().SysopLog(line);
}

// A drop file of a name the door reads that did not open: the log names
// it as given, and whether it is there at all.
void LogUnopenedDropFile(std::string_view given) {
  FileKind kind;
  const bool there = DosStat(given, kind) == kDosOk;
  CurrentMachine().SysopLog("drop file \"" + std::string(given) + "\": " + (there ? "cannot be read" : "no such file"));
}

// Reads the drop file with the reader of its format. On a failure to open
// it, the reader has set the driver error that ends the door.
void ReadWith(const DropFileFormat& format, const Text& directory, std::string_view name) {
  DropPath = UpperCase(directory);
  format.read(directory, name);
  if (DoorState.LastError == kErrDropFile) {
    Text file = directory;
    file += name;
    LogUnopenedDropFile(file);
  }
}

// given: the parameter as typed. The file's name picks the format in any
// letter case; the path is looked up as typed, so that its exact spelling
// wins over a folder of the same name in another case.
void ReadDropFile(std::string_view given) {
  const Text path = TrimChar(given.substr(2), ' ');
  const Text name = UpperCase(FileNamePart(path));
  DropPath = UpperCase(DirectoryPart(path));
  if (const DropFileFormat* format = DropFileFormatNamed(name)) {
    ReadWith(*format, DirectoryPart(path), FileNamePart(path));
    return;
  }
  const bool directory = NamesDirectory(path, name);
  if (directory) {
    Text dir = path;
    if (!name.empty()) dir += path.view().find('/') != std::string_view::npos ? "/" : "\\";
    for (const DropFileFormat& format : kDropFileFormats) {
      Text file = dir;
      file += format.in_directory;
      if (DosFindFirst(file, 0x00)) {
        ReadWith(format, dir, format.in_directory);
        return;
      }
    }
  }
  RefuseDropFile(path, directory);
}

}  // namespace

bool DoorTakesScreenOptions() { return DoorName == "VELK" || DoorName == "BRANTOL"; }

void ParseCommandLine(std::string_view name) {
  DoorStateRecord& s = DoorState;
  ResetCommandLine();
  s.ShowTitleLine = true;
  DoorName = name;
  const int count = ParamCount();
  if (count == 0) ShowUsage();
  for (int n = 1; n <= count; ++n) {
    const Text p = UpperCase(ParamStr(n));
    if (p.empty() || (p[0] != '/' && p[0] != '-') || p.size() < 2) ShowUsage();
    switch (p[1]) {
      case 'C':
        if (DoorTakesScreenOptions()) ClearScreens = false;
        break;
      case 'P':
        if (DoorTakesScreenOptions()) PausePrompt = false;
        break;
      case 'L':
        LocalLogin();
        ReportDriverError();
        LocalMode = true;
        break;
      case 'D':
        ReadDropFile(ParamStr(n));
        ReportDriverError();
        break;
      case 'N':
        s.NodeNumber = static_cast<std::uint8_t>(ParseNumber(p.view().substr(2, 4)) & 0xFF);
        break;
      default:
        ShowUsage();
    }
  }
  s.ShowNode = s.NodeNumber != 0;
  if (!LocalMode) DoorRestart(25);
  ReportDriverError();
}
