// The door's log for the sysop: one timestamped line per event (a call's
// start and end, every error), appended to the file that QUIBBET_LOG
// names, or sent to syslog (LOG_USER, ident "quibbet") when it names none.
// A log that cannot be written is skipped; it never stops the door.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

enum class LogLevel { kEvent, kError };

// Writes one line (without its newline) to the log.
void WriteDoorLog(std::string_view text, LogLevel level = LogLevel::kEvent);

// The same for a fixed text when memory has run out: nothing allocated.
void WriteDoorLogWithoutMemory(const char* text);

// One line as the log file takes it: "2026-12-22T19:30:05+01:00
// quibbet[1234]: text", with control characters in text shown as '?' so a
// line is always one line.
std::string DoorLogFileLine(std::string_view text, const std::tm& local, long pid);

// The text with every control character (below 32, and 127) as '?'.
std::string LogSafeText(std::string_view text);
