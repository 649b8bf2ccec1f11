#include "platform/host/sysop_messages.h"

#include <array>

#include <unistd.h>

#include "platform/host/door_log.h"

namespace {

struct ErrorName {
  int code;
  const char* name;
};
// The DOS run-time error numbers the program can end with.
constexpr std::array<ErrorName, 15> kErrorNames = {{
    {2, "file not found"},
    {3, "path not found"},
    {4, "too many open files"},
    {5, "access denied"},
    {6, "invalid file handle"},
    {12, "invalid file access code"},
    {15, "invalid drive number"},
    {100, "disk read error"},
    {101, "disk write error"},
    {102, "file not assigned"},
    {103, "file not open"},
    {104, "file not open for input"},
    {105, "file not open for output"},
    {106, "invalid numeric format"},
    {152, "drive not ready"},
}};

// In a remote run stderr may be the caller's line, or forwarded to it.
void TellLocalSysop(bool remote_run, std::string_view text) {
  if (remote_run) return;
  const std::string line = "quibbet: " + std::string(text) + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

std::string RunTimeErrorText(int code, std::string_view what) {
  std::string text = "run-time error " + std::to_string(code);
  for (const auto& e : kErrorNames)
    if (e.code == code) text += std::string(" (") + e.name + ")";
  if (!what.empty()) {
    text += ' ';
    text += what;
  }
  return text;
}

void ReportToSysop(bool remote_run, std::string_view text) {
  TellLocalSysop(remote_run, text);
  WriteDoorLog(text, LogLevel::kError);
}

void ReportEndToSysop(bool remote_run, std::string_view text, int exit_code) {
  TellLocalSysop(remote_run, text);
  WriteDoorLog("end: " + std::string(text) + ", exit code " + std::to_string(exit_code), LogLevel::kError);
}
